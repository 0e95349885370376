// The assembly loop of the frame parser base, through the private framing, and bad headers
// of the other framings.

#include <gtest/gtest.h>

#include <cstring>

#include "player/asf_parser.h"
#include "player/priv_frame_parser.h"
#include "player/ps_parser.h"
#include "player/stream_parser.h"
#include "player/vlav_parser.h"

namespace rv {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a predicted-frame record: start code 00 00 01 FA, a 24-bit little-endian payload length,
// the frame number, then the filler. A length of 300 is written as 2C 01 00. The default filler
// 0x55 cannot form a start code, so the payload holds no false frame start.
Bytes predicted(size_t length, uint8_t number, uint8_t fill = 0x55) {
  Bytes b(8 + length, fill);
  const uint8_t head[8] = {0, 0, 1, 0xFA, uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), number};
  std::memcpy(b.data(), head, 8);
  return b;
}

// The parts are copied into the list before the call, so a caller may assign the result back to
// one of them, as in stream = cat({stream, ...}). Empty parts are skipped because an empty vector
// may give memcpy a null pointer.
Bytes cat(std::initializer_list<Bytes> parts) {
  size_t n = 0;
  for (const Bytes& p : parts) n += p.size();
  Bytes out(n);
  size_t at = 0;
  for (const Bytes& p : parts) {
    if (!p.empty()) std::memcpy(out.data() + at, p.data(), p.size());
    at += p.size();
  }
  return out;
}

// hold is declared before parser because members are initialised in that order and the parser is
// constructed from it.
struct Fixture {
  std::vector<uint8_t> hold = std::vector<uint8_t>(CFrameParser::kHoldingBytes);
  CPrivFrameParser parser{hold};
  // Drains the parser. The packets are copies, but their header and payload are still pointers, so
  // a test reads the bytes before it gives the parser more input.
  std::vector<FramePacket> take() {
    std::vector<FramePacket> out;
    while (const FramePacket* f = parser.getNextFrame()) out.push_back(*f);
    return out;
  }
};

TEST(FrameParser, StartCodeSplitAcrossInputs) {
  Fixture f;
  const Bytes stream = cat({predicted(20, 1), predicted(30, 2), predicted(20, 3)});
  const size_t cut = 28 + 3;  // the second start code's last byte opens the second input
  (void)f.parser.inputData(stream.data(), cut);
  // The first frame is complete at byte 28 and comes out although three bytes of the next start
  // code follow it; those have to be kept and joined to the second input.
  EXPECT_EQ(f.take().size(), 1u);
  (void)f.parser.inputData(stream.data() + cut, stream.size() - cut);
  const auto frames = f.take();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].payloadLength, 30);
  EXPECT_EQ(frames[1].payloadLength, 20);
}

TEST(FrameParser, FrameSpanningThreeInputsComesOutOnceWhole) {
  Fixture f;
  // The first record is 9008 bytes and the stream 9036, so the inputs are 4096, 4096 and 844 bytes
  // and the frame ends in the third.
  const Bytes stream = cat({predicted(9000, 1, 0x11), predicted(20, 2)});
  std::vector<FramePacket> all;
  for (size_t at = 0; at < stream.size(); at += 4096) {
    (void)f.parser.inputData(stream.data() + at, std::min<size_t>(4096, stream.size() - at));
    auto got = f.take();
    for (auto& p : got) {
      if (p.payloadLength == 9000) {
        EXPECT_EQ(std::memcmp(p.header, stream.data(), 8), 0);
        EXPECT_EQ(p.payload[8999], 0x11);
      }
      all.push_back(p);
    }
  }
  ASSERT_GE(all.size(), 1u);
  EXPECT_EQ(all[0].payloadLength, 9000);
}

TEST(FrameParser, PayloadLimitIsHalfTheHoldingBuffer) {
  // Both sides of the limit: a payload of 514097 bytes is accepted, and one byte more makes the
  // frame invalid.
  for (const size_t length : {size_t(514097), size_t(514098)}) {
    Fixture f;
    const Bytes stream = cat({predicted(length, 1), predicted(20, 2), predicted(20, 3)});
    std::vector<FramePacket> all;
    for (size_t at = 0; at < stream.size(); at += 4096) {
      (void)f.parser.inputData(stream.data() + at, std::min<size_t>(4096, stream.size() - at));
      for (auto& p : f.take()) all.push_back(p);
    }
    ASSERT_FALSE(all.empty());
    if (length == 514097) {
      EXPECT_EQ(all[0].payloadLength, 514097);
    } else {
      // Invalid at once, covering only its header; the frames after it still come out.
      EXPECT_EQ(all[0].payloadLength, 0);
      EXPECT_EQ(all[0].totalLength, 8);
      ASSERT_EQ(all.size(), 3u);
      EXPECT_EQ(all[1].payloadLength, 20);
      EXPECT_EQ(all[2].payloadLength, 20);
    }
  }
}

// More than the holding buffer takes: the frame being collected is handed out invalid over
// the bytes it had (so the consumer waits for the next intra frame), and the frames of the
// previous input are gone rather than left pointing at a block the caller has reused.
TEST(FrameParser, HoldingOverflowHandsOutTheCollectedFrameInvalid) {
  Fixture f;
  const Bytes big = predicted(514097, 1);
  (void)f.parser.inputData(big.data(), 4096);
  // The flood alone is as large as the holding buffer, so together with the 4096 bytes already
  // collected it cannot fit.
  const Bytes flood(CFrameParser::kHoldingBytes, 0x55);
  (void)f.parser.inputData(flood.data(), flood.size());
  const auto frames = f.take();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payloadLength, 0);
  EXPECT_EQ(frames[0].totalLength, 4096);
  // The 4096 bytes are the 8 of the header and the first 4088 of the payload; nothing of the flood
  // is counted in.
  EXPECT_EQ(std::memcmp(frames[0].header, big.data(), 4096), 0);
  const Bytes next = cat({predicted(20, 2), predicted(20, 3)});
  (void)f.parser.inputData(next.data(), next.size());
  EXPECT_EQ(f.take().size(), 2u);
}

TEST(FrameParser, ShortTailWaitsAndUntakenFramesGo) {
  Fixture f;
  const Bytes first = predicted(20, 1);
  const Bytes tiny = predicted(4, 2);  // 12 bytes: fewer than 16 wait for the next input
  (void)f.parser.inputData(first.data(), first.size());
  (void)f.parser.inputData(tiny.data(), tiny.size());
  EXPECT_TRUE(f.take().empty());  // the first frame was not taken before the second input
  // The 12 waiting bytes are joined to this input, so the first frame out is the one with 4
  // payload bytes.
  const Bytes next = predicted(20, 3);
  (void)f.parser.inputData(next.data(), next.size());
  const auto frames = f.take();
  ASSERT_GE(frames.size(), 1u);
  EXPECT_EQ(frames[0].payloadLength, 4);
}

TEST(FrameParser, NextKeyFrameSkipsPredictedFrames) {
  Fixture f;
  // A 16-byte intra header and 10 payload bytes, 26 in all. Byte 5 is 0x39: its low five bits give
  // 25 frames a second, its top three give sequence 1. The width byte 44 counts units of eight
  // pixels, which makes 352. The four bytes from 0x2D hold the packed date and time checked below.
  Bytes intra = {0, 0, 1, 0xFB, 0, 0x39, 44, 36, 0x2D, 0x1C, 0x8A, 0x2C, 10, 0, 0, 3};
  intra.resize(26, 0x77);
  const Bytes stream = cat({predicted(20, 1), predicted(20, 2), intra, predicted(20, 4)});
  (void)f.parser.inputData(stream.data(), stream.size());
  // Passes over the two predicted frames and stops at the intra frame, which leaves the fourth
  // record for take().
  const FramePacket* key = f.parser.getNextKeyFrame();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->subtype, kSubtypeIntra);
  EXPECT_EQ(key->fps, 25);
  EXPECT_EQ(key->sequence, 1u);
  EXPECT_EQ(key->width, 352);
  EXPECT_EQ(key->year, 2011);
  EXPECT_EQ(key->month, 2);
  EXPECT_EQ(key->day, 5);
  EXPECT_EQ(key->hour, 1);
  EXPECT_EQ(key->minute, 48);
  EXPECT_EQ(key->second, 45);
  EXPECT_EQ(f.parser.reset(CFrameParser::kResetKeep), 0);
  EXPECT_EQ(f.take().size(), 1u);  // reset mode 2 changed nothing
}

TEST(FrameParser, PredictedNumbering) {
  // A number is in sequence when it repeats the previous one or follows it modulo 256: 255 then 0
  // is valid, 255 then 1 is not. A frame after a gap is still handed out, but with a payload
  // length of 0.
  const struct {
    std::vector<uint8_t> numbers;
    std::vector<bool> valid;
  } cases[] = {{{7, 8, 8, 9}, {true, true, true, true}},
               {{7, 9}, {true, false}},
               {{255, 0}, {true, true}},
               {{255, 1}, {true, false}}};
  for (const auto& c : cases) {
    Fixture f;
    Bytes stream;
    for (uint8_t n : c.numbers) stream = cat({stream, predicted(20, n)});
    // One more in-sequence frame follows, so the last frame under test is not at the end of the
    // input. It is not checked itself, hence the >= below.
    stream = cat({stream, predicted(20, uint8_t(c.numbers.back() + 1))});
    (void)f.parser.inputData(stream.data(), stream.size());
    const auto frames = f.take();
    ASSERT_GE(frames.size(), c.numbers.size());
    for (size_t i = 0; i < c.numbers.size(); ++i) EXPECT_EQ(frames[i].payloadLength != 0, c.valid[i]) << i;
  }
}

// Each private header kind places its payload behind its own header size and counts the
// header into the total; the bytes are the framing's, little-endian as the devices send them.
TEST(FrameParser, PrivateHeadersPlaceTheirPayloads) {
  const auto body = [](Bytes head, size_t length) { return cat({head, Bytes(length, 0xA5)}); };
  // The length sits at a different place in each kind: the intra header has 40, 1 at byte 12,
  // which is 40 + 256 = 296, and the audio header has 0x40, 1 at byte 6, which is 64 + 256 = 320.
  const struct {
    const char* name;
    Bytes record;
    FrameKind kind;
    int32_t headerBytes;
    int32_t payloadLength;
  } cases[] = {
      {"intra", body({0, 0, 1, 0xFB, 0, 25, 44, 36, 0, 0, 0, 0, 40, 1, 0, 0}, 296), kKindVideo, 16, 296},
      {"predicted", predicted(300, 1, 0xA5), kKindVideo, 8, 300},
      {"audio", body({0, 0, 1, 0xF0, 7, 0, 0x40, 1}, 320), kKindAudio, 8, 320},
      {"long information", body({0, 0, 1, 0xF1, 8, 0, 0, 0, 0, 0, 0, 0, 24, 0, 0, 0}, 24), kKindInfo, 16, 24},
      {"short information", body({0, 0, 1, 0xF1, 1, 2, 3, 4}, 4), kKindInfo, 8, 4},
  };
  for (const auto& c : cases) {
    Fixture f;
    const Bytes stream = cat({c.record, predicted(20, 2)});
    (void)f.parser.inputData(stream.data(), stream.size());
    const auto frames = f.take();
    ASSERT_GE(frames.size(), 1u) << c.name;
    const FramePacket& p = frames[0];
    EXPECT_EQ(p.kind, c.kind) << c.name;
    EXPECT_EQ(p.payload - p.header, c.headerBytes) << c.name;
    EXPECT_EQ(p.payloadLength, c.payloadLength) << c.name;
    EXPECT_EQ(p.totalLength, c.headerBytes + c.payloadLength) << c.name;
    EXPECT_EQ(std::memcmp(p.header, c.record.data(), c.record.size()), 0) << c.name;
  }
}

// The audio header's format and rate code: the sample width follows the format (7 and 30
// are 8-bit), so a rate read before the format would give the previous packet's width.
TEST(FrameParser, PrivateAudioHeaderGivesFormatRateAndWidth) {
  // The format number itself comes out as the codec, and the rate code selects the rate: 0 is
  // 8000, 6 is 22050, 8 is 44100 and 9 is 48000.
  const struct {
    uint8_t format, rateCode;
    int32_t sampleRate, bits;
  } cases[] = {{7, 8, 44100, 8}, {30, 0, 8000, 8}, {22, 6, 22050, 16}, {1, 9, 48000, 16}};
  for (const auto& c : cases) {
    Fixture f;
    const Bytes stream = cat({{0, 0, 1, 0xF0, c.format, c.rateCode, 2, 0, 0x11, 0x22}, predicted(20, 1)});
    (void)f.parser.inputData(stream.data(), stream.size());
    const auto frames = f.take();
    ASSERT_GE(frames.size(), 1u) << int(c.format);
    EXPECT_EQ(frames[0].kind, kKindAudio);
    EXPECT_EQ(int32_t(frames[0].codec), c.format);
    EXPECT_EQ(frames[0].channels, 1);
    EXPECT_EQ(frames[0].sampleRate, c.sampleRate) << int(c.rateCode);
    EXPECT_EQ(frames[0].bitsPerSample, c.bits) << int(c.format);
  }
}

// A packet taken from the pool starts zeroed: an audio frame after an intra frame does not
// carry the intra frame's picture size.
TEST(FrameParser, PooledPacketsStartZeroed) {
  CPacketPool pool;
  FramePacket* p = pool.takeFreePacket();
  p->width = 352;
  p->fps = 25;
  pool.pushFree(p);
  // Takes one packet more than kInitialPackets and gives none back, so that the packet dirtied
  // above comes round again wherever the pool has put it.
  for (size_t i = 0; i <= CPacketPool::kInitialPackets; ++i) {
    FramePacket* q = pool.takeFreePacket();
    EXPECT_EQ(q->width, 0);
    EXPECT_EQ(q->fps, 0);
  }
}

TEST(StreamDetection, Signatures) {
  // Pads the signature with 16 zero bytes, since detection needs data behind it; the RIFF case is
  // built without this padding and stays undetermined.
  auto block = [](std::initializer_list<uint8_t> head) {
    Bytes b(head);
    b.resize(b.size() + 16, 0);
    return b;
  };
  // The first start code does not always settle the type. An FB header must also give an
  // acceptable picture size, and B6 alone is MPEG-4 but B6 with a later BA is a program stream, so
  // the rest of the block has to be looked at before deciding.
  const struct {
    Bytes bytes;
    int32_t type;
  } cases[] = {
      {block({0, 0, 1, 0xFB, 0, 25, 44, 36}), kStreamPrivate},
      {block({0, 0, 1, 0xFB, 0, 25, 10, 36}), kStreamUndetermined},  // 80 pixels wide
      {block({0, 0, 1, 0xFC, 9, 9, 9, 9}), kStreamPrivate},
      {cat({block({0, 0, 1, 0xF2, 0, 25 << 3, 0xB0, 0x24}), block({0, 0, 1, 0xFD, 0, 25, 44, 36})}), kStreamLegacy},
      {cat({block({0, 0, 1, 0xB6}), block({0, 0, 1, 0xBA})}), kStreamProgram},
      {block({0, 0, 1, 0xB6}), kStreamMpeg4},
      {block({0, 0, 1, 0xF0}), kStreamPrivateAudio},
      {Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, kStreamUndetermined},  // 8 bytes after
  };
  for (const auto& c : cases) {
    CStreamParser parser;
    (void)parser.feed(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(parser.type(), c.type);
  }
}

TEST(StreamDetection, PrivateAudioGivesWayToVideo) {
  CStreamParser parser;
  const Bytes audio = {0, 0, 1, 0xF0, 14, 2, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 1, 0xF0, 14, 2, 0, 0};
  EXPECT_EQ(parser.feed(audio.data(), audio.size()), 0);
  EXPECT_EQ(parser.type(), kStreamPrivateAudio);
  // Private audio is a provisional type: a video header in a later feed replaces it. This FD
  // record has 4 payload bytes and is filled with zeros up to 40.
  Bytes video = {0, 0, 1, 0xFD, 0, 25, 44, 36, 0, 0, 0, 0, 4, 0, 0, 1, 1, 2, 3, 4};
  video.resize(40, 0);
  EXPECT_EQ(parser.feed(video.data(), video.size()), 0);
  EXPECT_EQ(parser.type(), kStreamPrivate);
}

// Fills a 24-byte header: tag and type, then number, length and 0 as little-endian words at bytes
// 8, 12 and 16. length counts the whole record, header included. The checksum is computed last,
// from the finished fields, so a field changed afterwards needs a new one.
Bytes vlavHeader(uint8_t type, uint32_t number, uint32_t length, uint8_t ext) {
  Bytes h(24, 0);
  const uint8_t magic[5] = {'V', 'L', 'A', 'V', type};
  std::memcpy(h.data(), magic, 5);
  const uint32_t values[3] = {number, length, 0u};
  for (size_t v = 0; v < 3; ++v) {
    for (size_t i = 0; i < 4; ++i) h[8 + 4 * v + i] = uint8_t(values[v] >> (8 * i));
  }
  h[22] = ext;
  h[23] = CVLAVParser::checksum(h.data());
  return h;
}

TEST(StreamDetection, VlavChecksumOffByOneIsNotRecognised) {
  Bytes good = vlavHeader(0xFC, 1, 40, 0);
  good.resize(64, 0);
  Bytes bad = good;
  bad[23] ^= 1;
  CStreamParser a, b;
  (void)a.feed(good.data(), good.size());
  (void)b.feed(bad.data(), bad.size());
  EXPECT_EQ(a.type(), kStreamVlav);
  EXPECT_EQ(b.type(), kStreamUndetermined);
}

// Bad headers are dropped and the stream goes on: the frames after them come out.
TEST(BadHeaders, ParsersResynchroniseAndGoOn) {
  std::vector<uint8_t> hold(CFrameParser::kHoldingBytes);
  {  // VLAV: record length below its own header, then an intra frame with unknown items
    CVLAVParser parser(hold);
    Bytes shortRecord = vlavHeader(0xFC, 1, 20, 0);
    // The record is 24 header, 8 extension, 10 payload and 8 closing bytes, 50 in all; the resize
    // adds the 26 behind the header. The two items start at bytes 24 and 28.
    Bytes unknown = vlavHeader(0xFD, 2, 24 + 8 + 10 + 8, 8);
    unknown.resize(unknown.size() + 8 + 18, 0);
    unknown[24] = 0x90;
    unknown[28] = 0x91;
    Bytes good = vlavHeader(0xFC, 3, 24 + 12 + 8, 0);
    good.resize(good.size() + 20, 0x42);
    Bytes tail = vlavHeader(0xFC, 4, 24 + 12 + 8, 0);
    tail.resize(tail.size() + 20, 0);
    const Bytes stream = cat({shortRecord, unknown, good, tail});
    (void)parser.inputData(stream.data(), stream.size());
    bool sawGood = false, sawUnknownInvalid = false;
    while (const FramePacket* f = parser.getNextFrame()) {
      ASSERT_LE(size_t(f->totalLength), stream.size());
      // good and tail both have 12 payload bytes, so the filler 0x42 tells them apart.
      if (f->payloadLength == 12 && f->payload[0] == 0x42) sawGood = true;
      if (f->subtype == kSubtypeIntra && f->kind == kKindVideo && f->payloadLength == 0) sawUnknownInvalid = true;
    }
    EXPECT_TRUE(sawGood);
    EXPECT_TRUE(sawUnknownInvalid);
  }
  {  // program stream: a PES length shorter than its header
    CPsParser parser(hold);
    // The PES length is 2, yet the two flag bytes, the size byte and the 5 header bytes it
    // announces need 8.
    Bytes stream = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, 0xF8, 0, 0, 1, 0xE0, 0, 2, 0x81, 0x80, 5};
    stream.resize(stream.size() + 5 + 10, 0);
    // Here the PES length 16 is 3 header bytes and 13 payload bytes, which begin with the picture
    // start code 00 00 01 B6.
    const Bytes good = {0, 0,  1,    0xBA, 0x44, 0, 4, 0, 4,    1, 0, 0, 3, 0xF8, 0, 0, 1, 0xE0,
                        0, 16, 0x81, 0x80, 0,    0, 0, 1, 0xB6, 1, 2, 3, 4, 5,    6, 7, 8, 9};
    stream = cat({stream, good, good});
    (void)parser.inputData(stream.data(), stream.size());
    int frames = 0;
    while (const FramePacket* f = parser.getNextFrame()) {
      if (f->totalLength != 0 && f->payloadLength == 13) ++frames;
    }
    EXPECT_EQ(frames, 2);
  }
  {  // ASF: padding larger than the packet
    CAsfParser parser(hold, 64, 1);
    Bytes packet(64, 0);
    // The padding field FF FF reads as 65535, far more than the 64 bytes of the packet, so
    // subtracting it from the packet size would go below zero.
    packet[0] = 0x10;
    packet[1] = 0x5D;
    packet[2] = 0xFF;
    packet[3] = 0xFF;
    const Bytes stream = cat({packet, packet, packet});
    (void)parser.inputData(stream.data(), stream.size());
    EXPECT_EQ(parser.getNextFrame(), nullptr);
  }
}

}  // namespace
}  // namespace rv
