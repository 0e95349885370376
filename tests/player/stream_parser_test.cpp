// Format detection: the signatures' size and length conditions, and the AVI header scan.

#include "player/stream_parser.h"

#include <gtest/gtest.h>

#include "tests/player/test_bytes.h"

namespace rv::test {
namespace {

const uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kAsfAudio[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                               0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

// Every byte is zero except the signature and the packet size. The value of after must be at least
// 12, or copying the 16 signature bytes would run past the end.
Bytes asfHead(size_t after, uint32_t packetSize) {
  Bytes b(4 + after, 0);
  std::memcpy(b.data(), kAsfHeader, 16);
  // The size field covers offsets 122 to 125, so it is written only when after is 122 or more.
  if (4 + 118 + 4 <= b.size()) putLe(b, 4 + 118, packetSize, 4);
  return b;
}

TEST(StreamDetection, AsfHeaderNeeds131BytesAfterItsFirstFour) {
  // These values sit on either side of the limit. Both buffers, 134 and 135 bytes, already hold
  // the packet size, so only the length decides.
  for (const auto& [after, recognised] : {std::pair{size_t(130), false}, std::pair{size_t(131), true}}) {
    const Bytes b = asfHead(after, 1024);
    const StreamDetection found = scanSignatures(b);
    EXPECT_EQ(found.asf, recognised) << after;
    if (recognised) {
      EXPECT_EQ(found.asfPacketSize, 1024u);
    }
  }
}

// With 200 bytes after the first four the length condition is met, which leaves the packet size as
// the reason for each refusal.
TEST(StreamDetection, AsfPacketSizeThatCannotHoldAPacketIsRejected) {
  EXPECT_FALSE(scanSignatures(asfHead(200, 0)).asf);
  EXPECT_FALSE(scanSignatures(asfHead(200, 10)).asf);
  EXPECT_FALSE(scanSignatures(asfHead(200, 0x7FFFFFFF)).asf);
}

TEST(StreamDetection, AsfAudioStreamOneMakesVideoStreamTwo) {
  // Audio on stream 1 moves the video to 2; audio on stream 3 leaves it at 1.
  for (const auto& [audioStream, video] : {std::pair{1, 2u}, std::pair{3, 1u}}) {
    Bytes audio(4 + 81, 0);
    std::memcpy(audio.data(), kAsfAudio, 16);
    audio[4 + 44] = uint8_t(audioStream);
    const StreamDetection found = scanSignatures(cat({asfHead(200, 1024), audio}));
    EXPECT_TRUE(found.asf);
    EXPECT_EQ(found.asfVideoStream, video);
  }
}

// The RIFF length at offset 4 stays zero, yet the tests expect the file to be recognised.
Bytes riff(std::initializer_list<Bytes> chunks) {
  Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
  for (const Bytes& c : chunks) b = cat({b, c});
  return b;
}

// The payload starts at offset 8, after the tag and the length 56; the frame time is its first
// field.
Bytes avih(uint32_t micros, uint32_t width, uint32_t height) {
  Bytes b(4 + 4 + 56, 0);
  std::memcpy(b.data(), "avih", 4);
  putLe(b, 4, 56, 4);
  putLe(b, 8, micros, 4);
  putLe(b, 8 + 32, width, 4);
  putLe(b, 8 + 36, height, 4);
  return b;
}

// The strf chunk directly follows the auds tag. Its payload holds the rate at 4 and the block
// alignment at 12, from which the expected sample bits come: 2 bytes give 16.
Bytes audioFormat(uint32_t rate, uint16_t align) {
  Bytes b = {'a', 'u', 'd', 's'};
  Bytes strf(4 + 4 + 18, 0);
  std::memcpy(strf.data(), "strf", 4);
  putLe(strf, 4, 18, 4);
  putLe(strf, 8 + 4, rate, 4);
  putLe(strf, 8 + 12, align, 2);
  return cat({b, strf});
}

TEST(StreamDetection, AviHeaderValues) {
  const struct {
    uint32_t micros, rate;
    uint16_t align;
    int32_t fps, sampleRate, bits;
  } cases[] = {
      {40000, 8000, 2, 25, 8000, 16},  {40000, 22050, 1, 25, 22050, 8},
      {40000, 44100, 4, 25, 44100, 8},  // 16-bit stereo: 32 bits, which becomes 8
      {0, 96000, 2, 0, 8000, 16},       // no frame time: no rate; 96 kHz becomes 8 kHz
      {1, 8000, 2, 0, 8000, 16},        // a million frames a second is no rate either
  };
  // The frame rate is a million divided by the frame time, so 40000 microseconds give 25.
  for (const auto& c : cases) {
    const Bytes b = cat({riff({avih(c.micros, 352, 288), audioFormat(c.rate, c.align)}), filled(16, 0)});
    const StreamDetection found = scanSignatures(b);
    ASSERT_TRUE(found.avi);
    // The scan gets the bytes from the offset that detection reported, so this also checks that
    // the two steps fit together.
    const FramePacket t = scanAviHeaders(std::span<const uint8_t>(b).subspan(found.aviOffset));
    EXPECT_EQ(t.fps, c.fps);
    EXPECT_EQ(t.width, 352);
    EXPECT_EQ(t.height, 288);
    EXPECT_EQ(t.sampleRate, c.sampleRate);
    EXPECT_EQ(t.bitsPerSample, c.bits);
  }
}

TEST(StreamDetection, ResetReturnsToDetection) {
  CStreamParser parser;
  // A private predicted frame: the start code with FC, the length 4 in three bytes, frame number
  // 1, then four payload bytes. Zeros fill the rest.
  Bytes b = {0, 0, 1, 0xFC, 4, 0, 0, 1, 1, 2, 3, 4};
  b.resize(40, 0);
  (void)parser.feed(b.data(), b.size());
  EXPECT_EQ(parser.type(), kStreamPrivate);
  EXPECT_EQ(parser.reset(0, 0), 0);
  EXPECT_EQ(parser.type(), kStreamUndetermined);
  // The frame fed before the reset must not be handed out after it.
  EXPECT_EQ(parser.nextFrame(), nullptr);
  // A run of 0x33 matches no signature, so the parser refuses it while the type is undetermined.
  const Bytes nothing(64, 0x33);
  EXPECT_EQ(parser.feed(nothing.data(), nothing.size()), CStreamParser::kNotTaken);
  // Naming a type returns kNotTaken, but the type is still set, as the next check shows.
  EXPECT_EQ(parser.reset(0, kStreamPrivate), CStreamParser::kNotTaken);
  EXPECT_EQ(parser.type(), kStreamPrivate);
}

}  // namespace
}  // namespace rv::test
