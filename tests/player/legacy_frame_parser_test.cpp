/*
 * Rebuilds video frames from numbered 1024-byte pieces of a real stream and checks what a gap in
 * the numbers costs. run() wraps the data with piece(), feeds it in inputs of up to 4096 bytes and
 * describes the frames after each input, before the next one goes in. The same data passes through
 * with straight, repeated and broken numbering, so differences in the frames come from the numbers
 * alone.
 */
#include "player/legacy_frame_parser.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/player/stream_fixtures.h"
#include "tests/player/test_bytes.h"

namespace rv::test {
namespace {

// Copies 1024 bytes from es, so the caller must have that many left. The number goes little-endian
// into bytes 12 to 15.
Bytes piece(uint32_t number, const uint8_t* es) {
  Bytes b(16 + 1024);
  const uint8_t head[8] = {0, 0, 1, 0xF2, 0, 25 << 3, 0xB0, 0x24};
  std::memcpy(b.data(), head, 8);
  putLe(b, 12, number, 4);
  std::memcpy(b.data() + 16, es, 1024);
  return b;
}

std::vector<Frame> run(const std::vector<uint32_t>& numbers, const std::vector<uint8_t>& es) {
  std::vector<uint8_t> hold(CFrameParser::kHoldingBytes);
  CLegacyFrameParser parser(hold);
  Bytes stream;
  for (size_t i = 0; i < numbers.size(); ++i) stream = cat({stream, piece(numbers[i], es.data() + 1024 * i)});
  std::vector<Frame> out;
  // A piece is 1040 bytes, so the first 4096 cut the fourth one after 976 and the parser has to
  // join it.
  for (size_t at = 0; at < stream.size(); at += 4096) {
    (void)parser.inputData(stream.data() + at, std::min<size_t>(4096, stream.size() - at));
    while (const FramePacket* f = parser.getNextFrame()) {
      out.push_back(describe(*f));
      if (f->subtype == kSubtypeIntra && f->payloadLength != 0) {
        EXPECT_EQ(f->width, 352);
        EXPECT_EQ(f->height, 288);
        EXPECT_EQ(f->fps, 25);
        EXPECT_EQ(f->sequence, 2u);
      }
    }
  }
  return out;
}

TEST(LegacyFrameParser, GapDropsTheFrameInProgress) {
  const std::vector<uint8_t> es = readFile(streamDir() + "/cif.m4v");
  constexpr uint32_t kPieces = 40;
  ASSERT_GT(es.size(), kPieces * 1024u);
  std::vector<uint32_t> straight(kPieces), repeated(kPieces), gap(kPieces);
  for (uint32_t i = 0; i < kPieces; ++i) straight[i] = gap[i] = 10 + i;
  // 10..14, 14, 15, ...: a repeated number is in sequence.
  for (uint32_t i = 0; i < kPieces; ++i) repeated[i] = i <= 5 ? 10 + std::min(i, 4u) : repeated[i - 1] + 1;
  for (uint32_t i = 28; i < kPieces; ++i) gap[i] = 11 + i;  // 37 then 39
  const auto a = run(straight, es);
  const auto b = run(repeated, es);
  const auto c = run(gap, es);
  // A frame of size 0 was handed out invalid and is not counted.
  auto valid = [](const std::vector<Frame>& frames) {
    return std::count_if(frames.begin(), frames.end(), [](const Frame& f) { return f.size != 0; });
  };
  EXPECT_EQ(valid(a), 3);
  EXPECT_EQ(valid(b), 3);
  EXPECT_EQ(valid(c), 2);  // the frame being rebuilt at the gap is lost
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.front(), a.front());
}

}  // namespace
}  // namespace rv::test
