/*
 * Feeds hand-built VLAV records to CVLAVParser and checks which frames come out; a payload length
 * of 0 marks a frame that must not play. record() lays out the bytes, and parse() pushes a whole
 * stream in one inputData() call and pulls frames until null. Tests about input split in two drive
 * a parser themselves, because its state has to last from one inputData() call to the next.
 */
#include "player/vlav_parser.h"

#include <gtest/gtest.h>

#include "tests/player/test_bytes.h"

namespace rv::test {
namespace {

// Header of 24 bytes, extension, payload and 8 zero bytes; the length at offset 12 covers all
// four, so a 20-byte payload without extension gives 24 + 0 + 20 + 8 = 52. The extension size is
// stored in one byte, so ext must stay below 256 bytes.
Bytes record(uint8_t type, uint32_t number, const Bytes& ext, const Bytes& payload, uint8_t infoKind = 0) {
  Bytes h(24, 0);
  std::memcpy(h.data(), "VLAV", 4);
  h[4] = type;
  h[5] = infoKind;
  putLe(h, 8, number, 4);
  putLe(h, 12, uint32_t(24 + ext.size() + payload.size() + 8), 4);
  h[22] = uint8_t(ext.size());
  // Comes last because the checksum must see the fields set above; byte 23 itself is still 0 while
  // it is computed.
  h[23] = CVLAVParser::checksum(h.data());
  return cat({h, ext, payload, filled(8, 0)});
}

struct Parsed {
  std::vector<FramePacket> frames;
  std::vector<Bytes> payloads;
};

Parsed parse(const Bytes& stream) {
  static std::vector<uint8_t> hold(CFrameParser::kHoldingBytes);
  CVLAVParser parser(hold);
  (void)parser.inputData(stream.data(), stream.size());
  Parsed out;
  while (const FramePacket* f = parser.getNextFrame()) {
    out.frames.push_back(*f);
    // Copied while the stream is alive: callers pass temporaries, so a pointer kept in frames may
    // dangle after parse() returns. Tests read the bytes from payloads instead.
    out.payloads.emplace_back(f->payload, f->payload + f->payloadLength);
  }
  return out;
}

TEST(VlavParser, IntraItemsInEitherOrder) {
  // 0x2C and 0x24 are 44 and 36 units of 8 pixels, giving 352 x 288. In the 0x81 item, 2 selects
  // H.264 and 0x19 is 25 frames per second.
  const Bytes picture = {0x80, 0, 0x2C, 0x24}, codec = {0x81, 0, 0x02, 0x19};
  for (const Bytes& ext : {cat({picture, codec}), cat({codec, picture})}) {
    const Parsed p = parse(record(0xFD, 1, ext, filled(30, 7)));
    ASSERT_EQ(p.frames.size(), 1u);
    const FramePacket& f = p.frames[0];
    EXPECT_EQ(f.width, 352);
    EXPECT_EQ(f.height, 288);
    EXPECT_EQ(f.fps, 25);
    EXPECT_EQ(f.codec, kCodecH264);
    EXPECT_EQ(f.extra, 2);
    EXPECT_EQ(f.sequence, 2u);
    EXPECT_EQ(f.payloadLength, 30);
  }
}

TEST(VlavParser, PredictedNumbering) {
  // A predicted record plays if its number repeats the last one or is one higher: 101 may come
  // twice, but 102 straight after 100 is a gap.
  const struct {
    std::vector<uint32_t> numbers;
    std::vector<bool> valid;
  } cases[] = {{{100, 101, 101, 102}, {true, true, true, true}},
               {{100, 102}, {true, false}},
               {{4294967295u, 0}, {true, false}}};  // no wrap-around
  for (const auto& c : cases) {
    Bytes stream;
    for (uint32_t n : c.numbers) stream = cat({stream, record(0xFC, n, {}, filled(20, 1))});
    const Parsed p = parse(stream);
    // An invalid record may yield more than one frame, so valid ones are counted by their 20-byte
    // payload, not matched to records by index.
    ASSERT_GE(p.frames.size(), c.numbers.size());
    size_t valid = 0;
    for (const FramePacket& f : p.frames) valid += f.payloadLength == 20;
    size_t want = 0;
    for (bool v : c.valid) want += v;
    EXPECT_EQ(valid, want);
    EXPECT_EQ(p.frames.back().payloadLength == 20, c.valid.back());
  }
}

// A numbering gap cuts the record one byte short so that the look-ahead fails. When the
// input ends right at that cut, the look-ahead runs out instead: the frame must still come
// out invalid, and must not claim the byte that lies in the next input.
TEST(VlavParser, GapFrameEndingAtTheInputsEndIsInvalidAndInsideIt) {
  // Two records of 52 bytes make 104; cut holds 103 of them and the last zero byte opens the
  // second input.
  const Bytes first = cat({record(0xFC, 100, {}, filled(20, 1)), record(0xFC, 102, {}, filled(20, 2))});
  const Bytes rest = cat({Bytes(first.end() - 1, first.end()), record(0xFC, 103, {}, filled(20, 3))});
  const Bytes cut(first.begin(), first.end() - 1);
  static std::vector<uint8_t> hold(CFrameParser::kHoldingBytes);
  CVLAVParser parser(hold);
  ASSERT_EQ(parser.inputData(cut.data(), cut.size()), 0);
  std::vector<FramePacket> frames;
  while (const FramePacket* f = parser.getNextFrame()) {
    if (f->header >= cut.data() && f->header < cut.data() + cut.size()) {
      EXPECT_LE(f->header + f->totalLength, cut.data() + cut.size()) << "frame " << frames.size();
    }
    frames.push_back(*f);
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].payloadLength, 20);
  EXPECT_EQ(frames[1].payloadLength, 0);
  ASSERT_EQ(parser.inputData(rest.data(), rest.size()), 0);
  size_t valid = 0;
  while (const FramePacket* f = parser.getNextFrame()) valid += f->payloadLength == 20;
  EXPECT_EQ(valid, 1u);  // 103 follows 102 and plays
}

TEST(VlavParser, AudioFormatTenReportsCodec22) {
  const Parsed p = parse(record(0xF0, 0, {0, 1, 10, 8}, filled(40, 3)));
  ASSERT_EQ(p.frames.size(), 1u);
  EXPECT_EQ(p.frames[0].kind, kKindAudio);
  EXPECT_EQ(p.frames[0].codec, 22);
  EXPECT_EQ(p.frames[0].sampleRate, 44100);
}

TEST(VlavParser, TextBlockIsTerminatedAndBounded) {
  Bytes text = {'T', 'E', 'X', 'T', 0, 0, 0, 0, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
  Bytes lying = text;
  putLe(lying, 8, 5000, 4);  // longer than the record: cut to what the record holds
  // Of the 17 payload bytes 12 come before the text, so the claimed 5000 is cut to 5 and the
  // record's 8 closing bytes stay out.
  for (const auto& [payload, want] : {std::pair{text, std::string("hello")}, std::pair{lying, std::string("hello")}}) {
    const Parsed p = parse(record(0xF1, 0, {}, payload, 6));
    ASSERT_EQ(p.frames.size(), 1u);
    EXPECT_EQ(p.frames[0].subtype, 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.payloads[0].data()), p.payloads[0].size()), want);
  }
}

TEST(VlavParser, UnknownIntraItemsDoNotStallTheStream) {
  const Bytes stream = cat({record(0xFD, 1, {0x80, 0, 44, 36, 0x81, 0, 5, 25}, filled(30, 1)),
                            record(0xFC, 2, {}, filled(20, 2)), record(0xFC, 3, {}, filled(20, 3))});
  const Parsed p = parse(stream);
  ASSERT_EQ(p.frames.size(), 3u);
  EXPECT_EQ(p.frames[0].payloadLength, 0);  // invalid: its codec code is unknown
  EXPECT_EQ(p.frames[1].payloadLength, 20);
  EXPECT_EQ(p.frames[2].payloadLength, 20);
}

TEST(VlavParser, WrongChecksumIsOneInvalidRecordNotAnEarlierFrame) {
  Bytes bad = record(0xFC, 1, {}, filled(20, 9));
  // Flipping every bit makes the stored checksum wrong whatever its value was.
  bad[23] ^= 0xFF;
  const Parsed p = parse(cat({bad, record(0xFC, 2, {}, filled(20, 4))}));
  ASSERT_FALSE(p.frames.empty());
  EXPECT_EQ(p.frames[0].payloadLength, 0);
  EXPECT_EQ(p.frames[0].kind, kKindInfo);
  EXPECT_LE(p.frames[0].totalLength, 12);
  EXPECT_EQ(p.frames.back().payloadLength, 20);
}

TEST(VlavParser, HeaderWithExtensionWaitsForItsBytes) {
  static std::vector<uint8_t> hold(CFrameParser::kHoldingBytes);
  CVLAVParser parser(hold);
  const Bytes r =
      cat({record(0xFD, 1, {0x80, 0, 44, 36, 0x81, 0, 1, 25}, filled(30, 1)), record(0xFC, 2, {}, filled(20, 2))});
  (void)parser.inputData(r.data(), 4 + 27);  // 27 of the 28 bytes after the magic
  // Null here means more input is needed: the 20 header bytes after the magic and the 8 extension
  // bytes must all be there. The parser has to keep these 31 bytes and join them to the next
  // input.
  EXPECT_EQ(parser.getNextFrame(), nullptr);
  (void)parser.inputData(r.data() + 31, r.size() - 31);
  const FramePacket* f = parser.getNextFrame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->payloadLength, 30);
  EXPECT_EQ(f->codec, kCodecMpeg4);
}

}  // namespace
}  // namespace rv::test
