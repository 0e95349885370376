// MPEG-4 elementary streams and AVI files made by ffmpeg, checked against ffprobe's packets.

#include "player/mpeg4_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "player/vol_probe.h"
#include "tests/player/stream_fixtures.h"

namespace rv::test {
namespace {

const char* const kSizes[] = {"qcif", "cif", "vga", "hd"};

// The frames match ffprobe's packets, position, size, md5 and key flag, except the last
// packet: a frame is closed only by the next delimiter, and the stream ends without one.
// (ffmpeg writes its intra headers within 60 bytes of the picture start code, so intra
// frames start at the visual object sequence code, where ffprobe's packets start too.)
TEST(Mpeg4ElementaryStream, FramesMatchFfprobePackets) {
  for (const char* name : kSizes) {
    const std::string path = streamDir() + "/" + name + ".m4v";
    const std::vector<uint8_t> bytes = readFile(path);
    const std::vector<ProbePacket> packets = readPackets(path + ".packets");
    ASSERT_GT(packets.size(), 2u);
    CStreamParser parser;
    // One input holding the whole file: frames come out in place, so their addresses
    // give their positions.
    ASSERT_EQ(parser.feed(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(parser.type(), kStreamMpeg4);
    size_t i = 0;
    while (const FramePacket* f = parser.nextFrame()) {
      ASSERT_LT(i, packets.size()) << name;
      const ProbePacket& p = packets[i];
      EXPECT_EQ(size_t(f->header - bytes.data()), p.pos) << name << " frame " << i;
      EXPECT_EQ(size_t(f->payloadLength), p.size) << name << " frame " << i;
      EXPECT_EQ(rv::md5Hex({f->payload, size_t(f->payloadLength)}), p.md5) << name << " frame " << i;
      EXPECT_EQ(f->subtype == kSubtypeIntra, p.key) << name << " frame " << i;
      ++i;
    }
    EXPECT_EQ(i, packets.size() - 1) << name;
  }
}

TEST(Mpeg4ElementaryStream, SameFramesForEveryBlockSize) {
  for (const char* name : kSizes) {
    const std::vector<uint8_t> bytes = readFile(streamDir() + "/" + name + ".m4v");
    CStreamParser reference;
    const std::vector<Frame> want = describeAll(feedAll(reference, bytes, 4096));
    for (size_t block : {size_t(16), size_t(61), size_t(1024), size_t(65536)}) {
      // Detection drops the blocks it does not recognise, so it gets the player's first block.
      CStreamParser parser;
      EXPECT_EQ(describeAll(feedAll(parser, bytes, block, 4096)), want) << name << " block " << block;
    }
  }
}

TEST(Mpeg4ElementaryStream, IntraFramesCarryTheLayerSize) {
  const struct {
    const char* name;
    int32_t width, height;
  } cases[] = {{"qcif", 176, 144}, {"cif", 352, 288}, {"vga", 640, 480}, {"hd", 1280, 720}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes = readFile(streamDir() + "/" + c.name + ".m4v");
    CStreamParser parser;
    const Collected got = feedAll(parser, bytes, 4096);
    ASSERT_FALSE(got.packets.empty());
    EXPECT_EQ(got.packets[0].subtype, kSubtypeIntra);
    EXPECT_EQ(got.packets[0].width, c.width) << c.name;
    EXPECT_EQ(got.packets[0].height, c.height) << c.name;
    VolInfo vol;
    ASSERT_EQ(probeMpeg4Vol(bytes.data(), 100, vol), kVolFound) << c.name;
    EXPECT_EQ(vol.width, c.width);
    EXPECT_EQ(vol.height, c.height);
    EXPECT_EQ(vol.timeIncrementResolution, 25);
  }
}

// In an AVI file a frame runs to the next picture start code, so it also holds the next
// chunk's header; it starts with its packet's bytes.
TEST(Mpeg4Avi, FramesStartWithTheirPacketBytes) {
  for (const char* name : kSizes) {
    const std::string path = streamDir() + "/" + name + ".avi";
    const std::vector<uint8_t> bytes = readFile(path);
    const std::vector<ProbePacket> packets = readPackets(path + ".packets");
    for (size_t block : {size_t(4096), size_t(100)}) {
      CStreamParser parser;
      const Collected got = feedAll(parser, bytes, block, 4096);
      EXPECT_EQ(parser.type(), kStreamMpeg4);
      ASSERT_EQ(got.packets.size(), packets.size() - 1) << name;
      for (size_t i = 0; i < got.packets.size(); ++i) {
        const ProbePacket& p = packets[i];
        ASSERT_GE(got.payloads[i].size(), p.size) << name << " frame " << i;
        EXPECT_EQ(rv::md5Hex({got.payloads[i].data(), p.size}), p.md5) << name << " frame " << i;
        EXPECT_EQ(got.packets[i].subtype == kSubtypeIntra, p.key) << name << " frame " << i;
      }
      EXPECT_GT(got.packets[0].width, 0);
      EXPECT_EQ(got.packets[0].fps, 25) << name;  // from the main AVI header
    }
  }
}

TEST(Mpeg4Parser, PicturesBeforeTheFirstLayerHeaderAreInvalid) {
  std::vector<uint8_t> hold(CFrameParser::kHoldingBytes);
  CMpeg4Parser parser(hold, CMpeg4Parser::kModeStream, nullptr);
  static const uint8_t kPicture[10] = {0, 0, 1, 0xB6, 0x50, 1, 2, 3, 4, 5};
  std::vector<uint8_t> es(30);
  for (size_t i = 0; i < es.size(); ++i) es[i] = kPicture[i % 10];
  (void)parser.inputData(es.data(), es.size());
  int frames = 0;
  while (const FramePacket* f = parser.getNextFrame()) {
    EXPECT_EQ(f->payloadLength, 0);
    EXPECT_EQ(f->totalLength, 10);
    ++frames;
  }
  EXPECT_EQ(frames, 2);
}

TEST(Mpeg4Parser, RatesFromLayerHeaders) {
  const struct {
    std::vector<uint8_t> v;
    bool found;
    int32_t fps;
  } cases[] = {
      {{0, 0xCA, 0, 0, 0, 0xC8, 0, 0}, true, 25},
      {{0, 0x86, 0, 0, 0x50, 0, 0, 0}, true, 20},
      {{0, 0x86, 0, 1, 0, 0, 0, 0}, true, 25},     // above 30 becomes 25
      {{0, 0xC8, 0x88, 0, 0, 0, 0, 0}, false, 0},  // zero frame time: no rate
      {{0, 0x04, 0, 0, 0, 0, 0, 0}, false, 0},
      {{0, 0xC8, 0x88, 0x7F, 0xFF, 0x80, 0, 0x40}, false, 0},  // 65535 / 1: not a rate
  };
  for (const auto& c : cases) {
    int32_t fps = 0;
    EXPECT_EQ(CMpeg4Parser::rateFromVolHeader(c.v.data(), c.v.size(), fps), c.found);
    if (c.found) {
      EXPECT_EQ(fps, c.fps);
    }
  }
}

// A private audio record between two pictures is cut as an audio frame of subtype 1, so the
// search for the next key frame passes it by and finds the next intra picture.
TEST(Mpeg4Parser, AudioRecordsAreNeverTheNextKeyFrame) {
  std::vector<uint8_t> bytes = readFile(streamDir() + "/cif.m4v");
  std::vector<size_t> pictures;
  for (size_t i = 0; i + 4 <= bytes.size(); ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB6) pictures.push_back(i);
  ASSERT_GT(pictures.size(), 13u);  // GOP 12: the second intra picture is the 13th
  // 00 00 01 F0 | codec | rate code | len16 (little-endian) | payload
  std::vector<uint8_t> audio = {0, 0, 1, 0xF0, 14, 2, 16, 0};
  audio.resize(audio.size() + 16, 0x11);
  bytes.insert(bytes.begin() + std::ptrdiff_t(pictures[1]), audio.begin(), audio.end());

  std::vector<uint8_t> hold(CFrameParser::kHoldingBytes);
  CMpeg4Parser parser(hold, CMpeg4Parser::kModeStream, nullptr);
  (void)parser.inputData(bytes.data(), bytes.size());
  const FramePacket* first = parser.getNextFrame();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->subtype, kSubtypeIntra);
  const FramePacket* key = parser.getNextKeyFrame();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->kind, kKindVideo);
  EXPECT_EQ(key->subtype, kSubtypeIntra);
}

// Bytes drawn from the delimiters' own (00 00 01 B6, 00 00 01 F0, 00 00 01 F1, "01wb"), so
// that delimiters and near misses fall at every offset and across every block edge. The
// cuts are where a byte-by-byte four-byte window finds a delimiter, whichever way the
// bytes arrive (blocks below 16 bytes are looked at byte by byte, longer ones in vectors).
TEST(Mpeg4Parser, CutsWhereAByteWindowFindsADelimiter) {
  static const std::string_view kPieces[] = {{"\0\0\1\xB6", 4},
                                             {"\0\0\1\xF0", 4},
                                             {"\0\0\1\xF1", 4},
                                             "01wb",
                                             {"\0\0\1", 3},
                                             {"\0\0", 2},
                                             {"\0", 1},
                                             "\1",
                                             "\xB6",
                                             "01w",
                                             "wb",
                                             "b",
                                             "\xF2\x55\x55"};
  std::vector<uint8_t> bytes;
  uint32_t seed = 12345;
  while (bytes.size() < 20000) {
    seed = seed * 1103515245u + 12345u;
    const std::string_view piece = kPieces[(seed >> 16) % std::size(kPieces)];
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  std::vector<size_t> want;
  for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
    const uint8_t* p = bytes.data() + i;
    const bool code = p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] == 0xB6 || p[3] == 0xF0 || p[3] == 0xF1);
    if (code || std::memcmp(p, "01wb", 4) == 0) want.push_back(i);
  }
  ASSERT_GT(want.size(), 100u);
  want.pop_back();  // the last frame is never closed

  std::vector<uint8_t> hold(CFrameParser::kHoldingBytes);
  CMpeg4Parser whole(hold, CMpeg4Parser::kModeStream, nullptr);
  ASSERT_EQ(whole.inputData(bytes.data(), bytes.size()), CFrameParser::kOk);
  std::vector<size_t> got;
  std::vector<std::pair<int32_t, int32_t>> cuts;  // kind, total length
  while (const FramePacket* f = whole.getNextFrame()) {
    got.push_back(size_t(f->header - bytes.data()));
    cuts.emplace_back(f->kind, f->totalLength);
  }
  EXPECT_EQ(got, want);

  for (size_t block : {size_t(1), size_t(3), size_t(15), size_t(16), size_t(17), size_t(33), size_t(1000)}) {
    std::vector<uint8_t> hold2(CFrameParser::kHoldingBytes);
    CMpeg4Parser parser(hold2, CMpeg4Parser::kModeStream, nullptr);
    std::vector<std::pair<int32_t, int32_t>> blockCuts;
    for (size_t at = 0; at < bytes.size(); at += block) {
      (void)parser.inputData(bytes.data() + at, std::min(block, bytes.size() - at));
      while (const FramePacket* f = parser.getNextFrame()) blockCuts.emplace_back(f->kind, f->totalLength);
    }
    EXPECT_EQ(blockCuts, cuts) << "block " << block;
  }
}

// A frame larger than the holding buffer is dropped and handed out invalid, so that the
// predicted frames after it wait for the next intra frame.
TEST(Mpeg4Parser, OversizedFrameComesOutInvalid) {
  const std::vector<uint8_t> bytes = readFile(streamDir() + "/cif.m4v");
  std::vector<uint8_t> hold(CFrameParser::kHoldingBytes);
  CMpeg4Parser parser(hold, CMpeg4Parser::kModeStream, nullptr);
  (void)parser.inputData(bytes.data(), 20000);
  std::vector<uint8_t> junk(4096, 0x55);
  bool invalid = false;
  for (int i = 0; i < 300 && !invalid; ++i) {
    (void)parser.inputData(junk.data(), junk.size());
    while (const FramePacket* f = parser.getNextFrame()) {
      if (f->payloadLength == 0 && f->totalLength > 0) invalid = true;
    }
  }
  EXPECT_TRUE(invalid);
}

}  // namespace
}  // namespace rv::test
