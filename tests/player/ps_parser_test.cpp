/*
 * Builds small MPEG program streams byte by byte and checks the frames that the parser cuts from
 * them. pack() and pes() make the pieces, cat() joins them, and run() feeds the result in blocks,
 * taking out the finished frames after each block. The streams end with, or contain, a further
 * pack after the frame of interest, which lets the parser close that frame. The tests then compare
 * lengths, kinds, subtypes and rates.
 */
#include "player/ps_parser.h"

#include <gtest/gtest.h>

#include "tests/player/test_bytes.h"

namespace rv::test {
namespace {

// A 14-byte pack header. The low three bits of its last byte give the stuffing length, here 0, so
// the next packet follows at once.
Bytes pack() { return {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, 0xF8}; }

// The length field counts what follows it: 3 fixed bytes, n header bytes and the payload, so 3990
// bytes with n = 7 give 4000. It has 16 bits, which limits the payload to 65525 bytes for n = 7.
Bytes pes(uint8_t id, const Bytes& payload, uint8_t n = 7) {
  Bytes b(9 + n, 0xFF);
  const uint32_t length = uint32_t(payload.size() + n + 3);
  const uint8_t head[9] = {0, 0, 1, id, uint8_t(length >> 8), uint8_t(length), 0x81, 0x80, n};
  std::memcpy(b.data(), head, 9);
  return cat({b, payload});
}

// The returned packets are copies whose pointers may lead into `hold`, which is gone on return, so
// callers should read only their plain values.
std::vector<FramePacket> run(const Bytes& stream, size_t block = 4096) {
  std::vector<uint8_t> hold(CFrameParser::kHoldingBytes);
  CPsParser parser(hold);
  std::vector<FramePacket> out;
  for (size_t at = 0; at < stream.size(); at += block) {
    (void)parser.inputData(stream.data() + at, std::min(block, stream.size() - at));
    while (const FramePacket* f = parser.getNextFrame()) {
      if (f->totalLength != 0) out.push_back(*f);
    }
  }
  return out;
}

TEST(PsParser, VideoPayloadIsPesLengthLessHeader) {
  Bytes payload(3990, 0x22);
  // A picture start code with no map packet (0xBC) before it: the frame counts as predicted, while
  // the intra test below puts a map in front.
  payload[0] = 0, payload[1] = 0, payload[2] = 1, payload[3] = 0xB6;
  const auto frames = run(cat({pack(), pes(0xE0, payload), pack()}));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payloadLength, 3990);
  EXPECT_EQ(frames[0].subtype, kSubtypePredicted);
}

TEST(PsParser, AudioRateFromPayloadLength) {
  for (const auto& [size, rate] : {std::pair{288, 32000}, std::pair{216, 16000}, std::pair{500, 16000}}) {
    const auto frames = run(cat({pack(), pes(0xC0, Bytes(size_t(size), 1), 5), pack()}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].kind, kKindAudio);
    EXPECT_EQ(frames[0].payloadLength, size);
    EXPECT_EQ(frames[0].sampleRate, rate);
  }
}

TEST(PsParser, IntraPackRateFromOffset81) {
  Bytes map(70, 0);
  const uint8_t head[6] = {0, 0, 1, 0xBC, 0, 64};
  std::memcpy(map.data(), head, 6);
  // Offset 81 counts from the start of the pack, whose header takes 14 bytes, so the rate is byte
  // 67 of the map.
  map[81 - 14] = 15;
  const Bytes payload = {0, 0, 1, 0xB6, 1, 2, 3, 4};
  const auto frames = run(cat({pack(), map, pes(0xE0, payload), pack()}));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].subtype, kSubtypeIntra);
  EXPECT_EQ(frames[0].fps, 15);
}

// A split frame whose parts would exceed the reassembly buffer is handed out invalid and
// joining ends; the frames after it come out.
TEST(PsParser, SplitFrameBeyondReassemblyBufferIsInvalid) {
  // Its length field comes to 65532. With the ten middle parts the joined frame would need 65522 +
  // 10 * 65510 = 720622 bytes.
  Bytes first(65532 - 7 - 3, 0x33);
  const Bytes middle(65510, 0x44);
  Bytes stream = cat({pack(), pes(0xE0, first)});
  for (int i = 0; i < 10; ++i) stream = cat({stream, pes(0xE0, middle)});
  const Bytes small = {0, 0, 1, 0xB6, 9, 9, 9, 9};
  stream = cat({stream, pack(), pes(0xE0, small), pack(), pes(0xE0, small)});
  const auto frames = run(stream);
  bool invalid = false;
  for (const auto& f : frames) invalid |= f.payloadLength == 0;
  EXPECT_TRUE(invalid);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().payloadLength, 8);
}

}  // namespace
}  // namespace rv::test
