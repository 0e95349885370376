/*
 * Runs CVLPTParser::classifyVideo() on single MPEG-4 payloads, with no parser object or input
 * stream. The call fills in the packet that classify() prepares, and sets its payload length to 0
 * when it rejects the payload.
 */
#include "player/vlpt_parser.h"

#include <gtest/gtest.h>

#include "tests/player/test_bytes.h"

namespace rv::test {
namespace {

FramePacket classify(const Bytes& payload) {
  FramePacket p{};
  p.payload = payload.data();
  p.payloadLength = int32_t(payload.size());
  CVLPTParser::classifyVideo(p);
  return p;
}

// A leading 0xB6 code gives predicted, a leading 0x00 code with a later 0xB6 gives intra. Starting
// with 0xB0, or having no 0xB6, gets the payload rejected.
TEST(VlptParser, ClassifiesByFirstStartCode) {
  const Bytes predicted = {0, 0, 1, 0xB6, 0x40, 1, 2, 3};
  const Bytes intra = {0, 0, 1, 0, 0, 0, 1, 0xB6, 0, 1, 2};
  const Bytes other = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB6};
  const Bytes headersOnly = {0, 0, 1, 0, 0, 0, 1, 0x20, 0, 0xC4};
  EXPECT_EQ(classify(predicted).subtype, kSubtypePredicted);
  EXPECT_EQ(classify(predicted).payloadLength, 8);
  EXPECT_EQ(classify(intra).subtype, kSubtypeIntra);
  EXPECT_EQ(classify(intra).payloadLength, 11);
  EXPECT_EQ(classify(other).payloadLength, 0);
  EXPECT_EQ(classify(headersOnly).payloadLength, 0);
}

TEST(VlptParser, UserDataFrameRate) {
  for (const auto& [v6, fps] : {std::pair{255, 1}, std::pair{200, 25}, std::pair{30, 30}}) {
    // The rate is read from the seventh byte after the 0xB2 code: 255 and 200 map to 1 and 25,
    // while 30 stands for itself.
    const Bytes payload = {0, 0, 1, 0, 0, 0, 1, 0xB2, 1, 2, 3, 4, 5, 6, uint8_t(v6), 0, 0, 1, 0xB6, 0};
    const FramePacket p = classify(payload);
    EXPECT_EQ(p.fps, fps) << v6;
    EXPECT_EQ(p.subtype, kSubtypeIntra);
  }
}

TEST(VlptParser, LayerAndGroupFields) {
  // v[1] = 4: width = (v5 << 2) | (v6 >> 6), height = ((v6 & 15) << 8) | v7
  const Bytes payload = {0,    0,    1, 0, 0, 0,    1,    0x20, 0,    4, 0, 0, 0,   0x58,
                         0x01, 0x20, 0, 0, 1, 0xB3, 0x0E, 0x5A, 0xC0, 0, 0, 1, 0xB6};
  const FramePacket p = classify(payload);
  EXPECT_EQ(p.width, 352);
  EXPECT_EQ(p.height, 288);
  // 0x0E5AC0 splits into 5 bits of hours (00001), 6 of minutes (110010), a marker bit and 6 of
  // seconds (101011).
  EXPECT_EQ(p.hour, 1);
  EXPECT_EQ(p.minute, 50);
  EXPECT_EQ(p.second, 43);
  EXPECT_EQ(p.timeOfDay, 3600 + 50 * 60 + 43);
}

}  // namespace
}  // namespace rv::test
