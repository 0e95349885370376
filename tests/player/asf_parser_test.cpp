/*
 * Builds 1024-byte ASF packets by hand, runs them through the parser and checks the frames that
 * come out. The payloads are private video records, or plain bytes on another stream that count as
 * audio. Each test passes its whole stream in one call and then drains the parser until it returns
 * null.
 */
#include "player/asf_parser.h"

#include <gtest/gtest.h>

#include "tests/player/test_bytes.h"

namespace rv::test {
namespace {

constexpr uint32_t kPacket = 1024;

// The data starts at offset 25 and is copied unchecked, so it may have at most 999 bytes. Data and
// padding should add up to 999, as 899 and 100 do.
Bytes onePayload(uint8_t stream, const Bytes& data, size_t padding) {
  Bytes p(kPacket, 0);
  p[0] = 0x10;
  p[1] = 0x5D;
  putLe(p, 2, uint32_t(padding), 2);
  p[10] = stream;
  p[16] = 8;
  std::memcpy(p.data() + 25, data.data(), data.size());
  return p;
}

// Each payload is a 17-byte header, with the stream at 0 and the data length at 15, followed by
// its data. The space left becomes padding: one payload of 58 bytes ends at 11 + 17 + 58 = 86 and
// leaves 938. The flags come from the caller, so a packet can announce more payloads than it has.
Bytes severalPayloads(uint8_t flags, const std::vector<std::pair<uint8_t, Bytes>>& payloads) {
  Bytes p(kPacket, 0);
  p[0] = 0x11;
  p[1] = 0x5D;
  p[10] = flags;
  size_t at = 11;
  for (const auto& [stream, data] : payloads) {
    p[at] = stream;
    p[at + 6] = 8;
    putLe(p, at + 15, uint32_t(data.size()), 2);
    std::memcpy(p.data() + at + 17, data.data(), data.size());
    at += 17 + data.size();
  }
  putLe(p, 2, uint32_t(kPacket - at), 2);
  return p;
}

Bytes privPredicted(uint8_t number, size_t length) {
  Bytes b(8 + length, 0x5A);
  // The length is stored low byte first and leaves out these eight bytes: 891 is 0x37B, stored as
  // 7B 03.
  const uint8_t head[8] = {0, 0, 1, 0xFA, uint8_t(length), uint8_t(length >> 8), 0, number};
  std::memcpy(b.data(), head, 8);
  return b;
}

std::vector<FramePacket> run(CAsfParser& parser, const Bytes& stream) {
  (void)parser.inputData(stream.data(), stream.size());
  std::vector<FramePacket> out;
  while (const FramePacket* f = parser.getNextFrame()) out.push_back(*f);
  return out;
}

TEST(AsfParser, OnePayloadCarriesPacketLessHeaderAndPadding) {
  std::vector<uint8_t> hold(CFrameParser::kHoldingBytes);
  CAsfParser parser(hold, kPacket, 1);
  // 899 bytes: one private record of 891 payload bytes.
  const Bytes stream = cat({onePayload(1, privPredicted(1, 891), 100), onePayload(1, privPredicted(2, 891), 100)});
  const auto frames = run(parser, stream);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].payloadLength, 891);
  EXPECT_EQ(frames[1].payloadLength, 891);
  EXPECT_EQ(parser.getNextKeyFrame(), nullptr);
}

TEST(AsfParser, SeveralPayloadsAndAudioStreams) {
  std::vector<uint8_t> hold(CFrameParser::kHoldingBytes);
  // Video stream 2: payloads of stream 1 are audio and get a private audio header.
  CAsfParser parser(hold, kPacket, 2);
  const Bytes audio(100, 0x11);
  // The low six bits of the flags byte give the payload count, here 3, so two such packets make
  // six frames.
  const Bytes packet = severalPayloads(0x83, {{1, audio}, {2, privPredicted(1, 50)}, {1, audio}});
  const auto frames = run(parser, cat({packet, packet}));
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[0].kind, kKindAudio);
  EXPECT_EQ(frames[0].payloadLength, 100);
  EXPECT_EQ(frames[0].sampleRate, 8000);
  EXPECT_EQ(frames[0].codec, 14);
  EXPECT_EQ(frames[1].kind, kKindVideo);
  EXPECT_EQ(frames[1].payloadLength, 50);
  EXPECT_EQ(frames[2].kind, kKindAudio);
}

TEST(AsfParser, PayloadLengthsBeyondThePacketAreDropped) {
  std::vector<uint8_t> hold(CFrameParser::kHoldingBytes);
  CAsfParser parser(hold, kPacket, 1);
  Bytes lying = severalPayloads(0x82, {{1, privPredicted(1, 50)}, {1, privPredicted(2, 50)}});
  // The first payload has 8 + 50 = 58 data bytes, so the second starts at 86 and its length field
  // is at 101.
  putLe(lying, 11 + 17 + 58 + 15, 60000, 2);                             // the second payload claims 60,000 bytes
  Bytes countLies = severalPayloads(0x9F, {{1, privPredicted(3, 50)}});  // 31 announced, 1 present
  const auto frames = run(parser, cat({lying, countLies, onePayload(1, privPredicted(4, 20), kPacket - 25 - 28)}));
  // The number of frames is bounded only from below; what matters is that no frame claims more
  // than the 50 bytes a real record carries.
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0].payloadLength, 50);
  for (const FramePacket& f : frames) EXPECT_LE(f.payloadLength, 50);
}

}  // namespace
}  // namespace rv::test
