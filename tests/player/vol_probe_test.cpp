// The layer header's size as the probe reads it and as XviD reads it, on streams of several
// encoders made by ffmpeg.

#include "player/vol_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/player/decoder_streams.h"

namespace rv {
namespace {

// The first video object layer start code (00 00 01 20-2F).
size_t firstLayer(const std::vector<uint8_t>& bytes) {
  for (size_t sc : test::startCodes(bytes))
    if ((bytes[sc + 3] & 0xF0) == 0x20) return sc;
  return bytes.size();
}

// Object type 17 (advanced simple: quarter-pixel motion or B-frames) is not one the probe
// takes; XviD decodes it, so the size it will take must still be read.
TEST(VolProbe, LayerSizeIsReadAsXvidReadsItForEveryObjectType) {
  struct Case {
    const char* name;
    const char* size;
    const char* codec;
    bool probeReadsIt;
  };
  for (const Case c : {Case{"vol_simple_352x288.m4v", "352x288", "-c:v mpeg4 -bf 0", true},
                       Case{"vol_qpel_320x240.m4v", "320x240", "-c:v mpeg4 -bf 0 -flags +qpel", false},
                       Case{"vol_bframes_640x480.m4v", "640x480", "-c:v mpeg4 -bf 1", false},
                       Case{"vol_xvid_176x144.m4v", "176x144", "-c:v libxvid -bf 0", true}}) {
    const std::string path =
        test::makeStream(c.name, std::string("testsrc2=size=") + c.size + ":rate=25", 3, c.codec, "m4v");
    if (path.empty() && std::string(c.codec).find("libxvid") != std::string::npos) continue;  // ffmpeg without it
    ASSERT_FALSE(path.empty()) << c.name;
    const std::vector<uint8_t> bytes = test::readFile(path);
    const size_t layer = firstLayer(bytes);
    ASSERT_LT(layer, bytes.size()) << c.name;
    const std::string want = c.size;

    VolInfo asXvid;
    ASSERT_EQ(readMpeg4LayerSize(bytes.data() + layer, bytes.size() - layer, asXvid), kVolFound) << c.name;
    EXPECT_EQ(std::to_string(asXvid.width) + "x" + std::to_string(asXvid.height), want) << c.name;
    VolInfo probed;
    const int32_t rc = probeMpeg4Vol(bytes.data(), bytes.size(), probed);
    EXPECT_EQ(rc == kVolFound, c.probeReadsIt) << c.name;
    if (rc == kVolFound) {
      EXPECT_EQ(std::to_string(probed.width) + "x" + std::to_string(probed.height), want) << c.name;
    }

    // Not at a layer start code: nothing is read.
    EXPECT_EQ(readMpeg4LayerSize(bytes.data(), layer, asXvid), kVolNotFound) << c.name;
  }
}

// Bits after the data read as zero, as XviD reads the zero padding after its input: a
// header cut short gives what the same bytes followed by XviD's padding give.
TEST(VolProbe, LayerCutShortReadsZeroBitsAfterIt) {
  const std::string path =
      test::makeStream("vol_simple_352x288.m4v", "testsrc2=size=352x288:rate=25", 3, "-c:v mpeg4 -bf 0", "m4v");
  ASSERT_FALSE(path.empty());
  const std::vector<uint8_t> bytes = test::readFile(path);
  const size_t layer = firstLayer(bytes);
  ASSERT_LT(layer, bytes.size());
  VolInfo full;
  ASSERT_EQ(readMpeg4LayerSize(bytes.data() + layer, bytes.size() - layer, full), kVolFound);
  for (size_t cut = 4; cut < 24; ++cut) {
    std::vector<uint8_t> shortLayer(bytes.begin() + std::ptrdiff_t(layer), bytes.begin() + std::ptrdiff_t(layer + cut));
    std::vector<uint8_t> padded = shortLayer;
    padded.resize(cut + 64, 0);
    VolInfo fromShort, fromPadded;
    const int32_t a = readMpeg4LayerSize(shortLayer.data(), shortLayer.size(), fromShort);
    const int32_t b = readMpeg4LayerSize(padded.data(), padded.size(), fromPadded);
    ASSERT_EQ(a, b) << cut;
    if (a == kVolFound) {
      EXPECT_EQ(fromShort.width, fromPadded.width) << cut;
      EXPECT_EQ(fromShort.height, fromPadded.height) << cut;
    }
  }
}

}  // namespace
}  // namespace rv
