// The decoder front behind the framing parsers, end to end: device-framed streams cut by
// the stream parser as the player cuts them and decoded by the front must give ffmpeg's
// pictures; stream-probe's --decode and --snapshot report and write them.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "player/decoder_front.h"
#include "player/display.h"
#include "tests/player/stream_fixtures.h"

namespace rv {
namespace {

// As in decoder_front_test: XviD against ffmpeg's MPEG-4 decoder, lowest first measured
// 61.1 dB.
constexpr double kMpeg4MinPsnr = 55.0;

// The tools these tests compare against, through the shell. The tests call it from their
// own thread only.
int shell(const char* command) { return std::system(command); }  // NOLINT(concurrency-mt-unsafe)

// Sends the command's standard output to `out` and reads that file back; the caller picks a path
// no other process uses and removes it afterwards. A non-zero exit gives an empty string, the same
// as a command that printed nothing. `out` goes between single quotes, so it may hold spaces but
// not a single quote.
std::string runAndRead(const std::string& command, const std::string& out) {
  if (shell((command + " > '" + out + "'").c_str()) != 0) return {};
  std::ifstream in(out);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One hash per picture, taken from the text after the last space of each line: a line ending in
// `38016, <hash>` leaves just the hash. Lines starting with # are framemd5's headers. The process
// id in the file name keeps test processes running side by side apart.
std::vector<std::string> ffmpegMd5s(const std::string& stream) {
  const std::string out = stream + ".framemd5." + std::to_string(::getpid());
  std::istringstream text(runAndRead(
      "ffmpeg -nostdin -hide_banner -loglevel error -i '" + stream + "' -pix_fmt yuv420p -f framemd5 -", out));
  std::filesystem::remove(out);
  std::vector<std::string> md5s;
  std::string line;
  while (std::getline(text, line))
    if (!line.empty() && line[0] != '#') md5s.push_back(line.substr(line.rfind(' ') + 1));
  return md5s;
}

// Pictures lie back to back without headers, so picture i starts at i times the picture size. A
// failed run gives an empty vector.
std::vector<uint8_t> ffmpegRaw(const std::string& stream) {
  const std::string out = stream + ".yuv." + std::to_string(::getpid());
  const std::string cmd =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + stream + "' -pix_fmt yuv420p -f rawvideo '" + out + "'";
  std::vector<uint8_t> raw;
  if (shell(cmd.c_str()) == 0) raw = test::readFile(out);
  std::filesystem::remove(out);
  return raw;
}

// Each draw overwrites the caller's vector, which must outlive this renderer. A caller that
// empties the vector before a decode can tell afterwards whether anything was drawn.
class LastPicture final : public CRenderer {
 public:
  explicit LastPicture(std::vector<uint8_t>& out) : out_(out) {}
  int32_t init(void*, std::weak_ptr<platform::VideoSurface>, int32_t, int32_t, OverlayCallback) override { return 0; }
  int32_t draw(int32_t, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t w, int32_t h) override {
    // Packed like ffmpeg's yuv420p output, so hashes and offsets agree: 176 x 144 gives 25344 luma
    // bytes and 6336 for each chroma plane, 38016 in all. One copy per plane relies on rows
    // without padding between them.
    const size_t luma = size_t(w) * h, chroma = size_t(w / 2) * (h / 2);
    out_.resize(luma + 2 * chroma);
    std::memcpy(out_.data(), y, luma);
    std::memcpy(out_.data() + luma, u, chroma);
    std::memcpy(out_.data() + luma + chroma, v, chroma);
    return 0;
  }

 private:
  std::vector<uint8_t>& out_;
};

// Frames as the player hands them to the decoders: from the first video intra frame on,
// the codec of the latest intra frame choosing the decoder. One picture per frame.
std::vector<std::vector<uint8_t>> decodeFramed(const std::string& path) {
  CStreamParser parser(kStreamUndetermined);
  const test::Collected c = test::feedAll(parser, test::readFile(path), 4096);
  // Declared before the display and the front, so it is destroyed after them and the renderer's
  // reference to it stays valid.
  std::vector<uint8_t> drawn;
  CDisplay display;
  EXPECT_EQ(display.attach(std::make_unique<LastPicture>(drawn)), 0);
  std::atomic<int32_t> rotate{0};
  CDecoderFront front(display, rotate);
  EXPECT_EQ(front.openDecoders(0, 0), 0);
  std::vector<std::vector<uint8_t>> pictures;
  bool seenIntra = false;
  FrameCodec codec{};
  for (size_t i = 0; i < c.packets.size(); ++i) {
    const FramePacket& f = c.packets[i];
    if (f.kind != kKindVideo || f.payloadLength <= 0) continue;
    const bool intra = f.subtype == kSubtypeIntra;
    // Only intra frames set the codec; the predicted frames that follow go to the same decoder.
    if (intra) seenIntra = true, codec = f.codec;
    if (!seenIntra) continue;
    // Without this, a frame that draws nothing would add the previous picture a second time.
    drawn.clear();
    if (codec == kCodecH264 || codec == kCodecH264Alt) {
      // Fetched for each frame, since the plane addresses depend on the current picture size.
      const auto planes = front.pictureBufferPlanes();
      (void)front.decodeH264(c.payloads[i], planes.y, planes.u, planes.v);
    } else {
      front.decodeMpeg4(c.payloads[i], intra);
    }
    if (!drawn.empty()) pictures.push_back(drawn);
  }
  return pictures;
}

// H.264 decoding is exact to the bit, so hashes can be compared; MPEG-4 Part 2 leaves room in IDCT
// rounding and needs PSNR.
TEST(DecoderProbeTest, FramedH264MatchesFfmpegPictureForPicture) {
  for (const char* name : {"cif.private-h264", "cif.vlav-h264", "qcif.asf-h264", "qcif.private-h264"}) {
    const std::string path = test::streamDir() + "/" + name;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no H.264 fixtures (ffmpeg without libx264)";
    // The search for the dot starts at the last slash, so dots in directory names do not count:
    // `cif.vlav-h264` becomes `cif.h264`, the stream ffmpeg decodes for comparison.
    const std::string base = path.substr(0, path.find('.', path.rfind('/'))) + ".h264";
    const auto expected = ffmpegMd5s(base);
    const auto pictures = decodeFramed(path);
    ASSERT_FALSE(expected.empty()) << base;
    ASSERT_EQ(pictures.size(), expected.size()) << name;
    for (size_t i = 0; i < pictures.size(); ++i)
      EXPECT_EQ(rv::md5Hex(pictures[i]), expected[i]) << name << " picture " << i;
  }
}

// With every byte off by one the mean squared error is 1 and the result 48.1 dB. The 55 dB bound
// allows a mean of about 0.21, roughly one byte in five off by one. Equal buffers return 99, which
// avoids a division by zero.
double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

TEST(DecoderProbeTest, FramedMpeg4MatchesFfmpegByPsnr) {
  for (const char* name : {"cif.private", "cif.vlav", "cif.vlpt", "cif.ps", "cif.asf", "qcif.legacy", "cif.avi"}) {
    const std::string path = test::streamDir() + "/" + name;
    const std::string base = path.substr(0, path.find('.', path.rfind('/'))) + ".m4v";
    const auto reference = ffmpegRaw(base);
    const auto pictures = decodeFramed(path);
    ASSERT_FALSE(pictures.empty()) << name;
    const size_t bytes = pictures[0].size();
    ASSERT_GT(bytes, 0u);
    const size_t frames = reference.size() / bytes;
    // A framing may hold back its last frame until more bytes come.
    EXPECT_GE(pictures.size() + 1, frames) << name;
    // With the check above, one picture may be missing but none may be extra, as an extra one
    // would be compared past the end of the reference.
    ASSERT_LE(pictures.size(), frames) << name;
    // The worst picture decides, because an average could hide a single broken one.
    double lowest = 99.0;
    for (size_t i = 0; i < pictures.size(); ++i) {
      ASSERT_EQ(pictures[i].size(), bytes) << name;
      lowest = std::min(lowest, psnr(pictures[i].data(), reference.data() + i * bytes, bytes));
    }
    EXPECT_GE(lowest, kMpeg4MinPsnr) << name;
  }
}

// The tool's path in single quotes, ready for a shell command.
std::string probeCommand() {
  // The opening quote; the last literal carries the closing one, so callers append their arguments
  // after a space.
  std::string q(1, '\'');
  q += ROAMVIEW_BINARY_DIR;
  q += "/tools/stream-probe/stream-probe'";
  return q;
}

bool probeBuilt() {
  return std::filesystem::exists(std::string(ROAMVIEW_BINARY_DIR) + "/tools/stream-probe/stream-probe");
}

TEST(DecoderProbeTest, StreamProbeDecodePrintsOneLinePerPicture) {
  if (!probeBuilt()) GTEST_SKIP() << "stream-probe not built";
  const std::string path = test::streamDir() + "/qcif.private-h264";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no H.264 fixtures";
  const auto expected = ffmpegMd5s(test::streamDir() + "/qcif.h264");
  const std::string out = std::string(ROAMVIEW_BINARY_DIR) + "/decode-probe." + std::to_string(::getpid());
  std::istringstream text(runAndRead(probeCommand() + " --decode '" + path + "'", out));
  std::filesystem::remove(out);
  std::string line;
  size_t index = 0;
  while (std::getline(text, line)) {
    if (line.find("\"summary\"") != std::string::npos) continue;
    ASSERT_LT(index, expected.size());
    // Compared as whole text, so key order and spacing are checked along with the values.
    const std::string want = "{\"index\": " + std::to_string(index) + ", \"width\": 176, \"height\": 144, \"md5\": \"" +
                             expected[index] + "\"}";
    EXPECT_EQ(line, want);
    ++index;
  }
  // The loop stops at surplus lines; this catches missing ones, including the empty text of a
  // failed run.
  EXPECT_EQ(index, expected.size());
}

// The PNG is read back by Python's zlib, which knows nothing of our writer.
TEST(DecoderProbeTest, StreamProbeSnapshotWritesThePictureAsPng) {
  if (!probeBuilt()) GTEST_SKIP() << "stream-probe not built";
  const std::string dir = std::string(ROAMVIEW_BINARY_DIR) + "/decode-streams";
  std::filesystem::create_directories(dir);
  const std::string tag = std::to_string(::getpid());
  const std::string bars = dir + "/probe_bars." + tag + ".m4v", png = dir + "/probe_bars." + tag + ".png";
  // Three frames, so the request for picture 5 must fail while picture 1 exists.
  ASSERT_EQ(shell(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i smptebars=size=352x288:rate=25 "
                   "-frames:v 3 -c:v mpeg4 -bf 0 -q:v 2 -f m4v '" +
                   bars + "'")
                      .c_str()),
            0);
  EXPECT_NE(shell((probeCommand() + " --snapshot 5 '" + png + "' '" + bars + "' > /dev/null 2>&1").c_str()), 0)
      << "picture 5 does not exist";
  ASSERT_EQ(shell((probeCommand() + " --snapshot 1 '" + png + "' '" + bars + "' > /dev/null").c_str()), 0);
  // Checks the first IDAT chunk's CRC, then samples row h//3 = 96. Each row is 3 * 352 + 1 = 1057
  // bytes, the first being the filter type, so pixels start at 96 * 1057 + 1. They are read as
  // plain RGB, which holds only for filter type 0. Bar centres are at (2k+1) * 352 // 14, from
  // column 25 to column 326. A failed assert makes python3 exit non-zero.
  const std::string check =
      "python3 -c \"import sys,zlib,struct\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "assert d[:8]==b'\\x89PNG\\r\\n\\x1a\\n'\n"
      "w,h=struct.unpack('>II',d[16:24])\n"
      "i=d.index(b'IDAT'); n=struct.unpack('>I',d[i-4:i])[0]\n"
      "assert zlib.crc32(d[i:i+4+n])==struct.unpack('>I',d[i+4+n:i+8+n])[0]\n"
      "raw=zlib.decompress(d[i+4:i+4+n])\n"
      "row=raw[(h//3)*(3*w+1)+1:][:3*w]\n"
      "px=[row[3*((2*k+1)*w//14):][:3] for k in range(7)]\n"
      "want=[(191,191,191),(191,191,0),(0,191,191),(0,191,0),(191,0,191),(191,0,0),(0,0,191)]\n"
      "assert (w,h)==(352,288), (w,h)\n"
      "assert all(abs(a-b)<=6 for p,q in zip(px,want) for a,b in zip(p,q)), px\n\" '" +
      png + "'";
  EXPECT_EQ(shell(check.c_str()), 0);
  std::filesystem::remove(bars);
  std::filesystem::remove(png);
}

}  // namespace
}  // namespace rv
