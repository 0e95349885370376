// Hand-built device framings (tests/fixtures/wrap.py) around real encoded frames: the
// payloads that come out are the frames that went in, in order, for every block size.

#include <gtest/gtest.h>

#include "tests/player/stream_fixtures.h"

namespace rv::test {
namespace {

struct FramingCase {
  const char* file;
  int32_t forcedType;  // 0: detected
  int32_t expectedType;
};

class DeviceFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(DeviceFraming, PayloadsEqualEncodedFramesForEveryBlockSize) {
  const FramingCase& c = GetParam();
  const std::string path = streamDir() + "/" + c.file;
  // An encoder may be absent when the fixtures are made: the marker file then holds exactly the
  // two bytes "0\n", and the h264 cases are skipped rather than failed.
  if (std::string(c.file).find("h264") != std::string::npos &&
      readFile(streamDir() + "/h264-available") == std::vector<uint8_t>{'0', '\n'}) {
    GTEST_SKIP() << "ffmpeg has no libx264";
  }
  const std::vector<uint8_t> bytes = readFile(path);
  const std::vector<Frame> expect = readExpect(path + ".expect");
  // An empty expectation would let a parser that yields no frames pass the comparison below.
  ASSERT_FALSE(expect.empty());
  // Odd sizes such as 17 and 8191 keep shifting the block edges against the headers, so headers
  // are cut at many places. The parser is built anew for each size because it keeps its type and
  // any half-collected frame between feeds.
  for (size_t block : {size_t(16), size_t(17), size_t(1000), size_t(4096), size_t(8191), size_t(65536)}) {
    CStreamParser parser(c.forcedType);
    const Collected got = feedAll(parser, bytes, block, 4096);
    EXPECT_EQ(parser.type(), c.expectedType) << c.file << " block " << block;
    EXPECT_EQ(describeAll(got, &expect), expect) << c.file << " block " << block;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DeviceFraming,
    ::testing::Values(FramingCase{"qcif.private", 0, kStreamPrivate}, FramingCase{"cif.private", 0, kStreamPrivate},
                      FramingCase{"hd.private", 0, kStreamPrivate}, FramingCase{"cif.private-h264", 0, kStreamPrivate},
                      FramingCase{"qcif.legacy", 0, kStreamLegacy}, FramingCase{"cif.legacy", 0, kStreamLegacy},
                      FramingCase{"cif.vlav", 0, kStreamVlav}, FramingCase{"hd.vlav", 0, kStreamVlav},
                      FramingCase{"cif.vlav-h264", 0, kStreamVlav}, FramingCase{"cif.vlpt", kStreamVlpt, kStreamVlpt},
                      FramingCase{"vga.vlpt", kStreamVlpt, kStreamVlpt}, FramingCase{"cif.ps", 0, kStreamProgram},
                      FramingCase{"hd.ps", 0, kStreamProgram}, FramingCase{"cif.asf", 0, kStreamAsf},
                      FramingCase{"vga.asf-h264", 0, kStreamAsf}),
    [](const auto& param) {
      std::string name = param.param.file;
      // GoogleTest wants letters, digits and underscores in a parameter name, so
      // "cif.private-h264" becomes "cif_private_h264". The cast keeps negative char values away
      // from isalnum, for which they are undefined.
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
}  // namespace rv::test
