#include "player/decoder_front.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/memory_video_surface.h"
#include "player/display.h"
#include "tests/player/decoder_streams.h"

namespace rv {
namespace {

// XviD and ffmpeg's MPEG-4 decoder differ only in IDCT rounding. The lowest PSNR of any
// picture first measured: 65.1 dB at 352 x 288, 61.1 dB at 176 x 144, 66.9 dB at 704 x 576.
constexpr double kMpeg4MinPsnr = 55.0;

struct DrawnPicture {
  int32_t width = 0;
  int32_t height = 0;
  int32_t rotate = 0;
  std::vector<uint8_t> i420;
};

// Keeps a copy of every picture the decoders draw.
class CaptureRenderer final : public CRenderer {
 public:
  explicit CaptureRenderer(std::vector<DrawnPicture>& out) : out_(out) {}
  int32_t init(void*, std::weak_ptr<platform::VideoSurface>, int32_t, int32_t, OverlayCallback) override { return 0; }
  int32_t draw(int32_t rotate, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t w, int32_t h) override {
    DrawnPicture p{w, h, rotate, {}};
    const size_t luma = size_t(w) * h, chroma = size_t(w / 2) * (h / 2);
    p.i420.resize(luma + 2 * chroma);
    std::memcpy(p.i420.data(), y, luma);
    std::memcpy(p.i420.data() + luma, u, chroma);
    std::memcpy(p.i420.data() + luma + chroma, v, chroma);
    out_.push_back(std::move(p));
    return 0;
  }

 private:
  std::vector<DrawnPicture>& out_;
};

class DecoderFrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(display_.attach(std::make_unique<CaptureRenderer>(drawn_)), 0);
    ASSERT_EQ(front_.openDecoders(0, 0), 0);
  }

  // Decodes every frame; returns the last picture drawn for each frame (null for none).
  std::vector<const DrawnPicture*> decodeAll(const std::vector<test::Mpeg4Frame>& frames) {
    std::vector<size_t> lastIndex;
    for (const auto& f : frames) {
      const size_t before = drawn_.size();
      front_.decodeMpeg4(f.bytes, f.intra);
      lastIndex.push_back(drawn_.size() > before ? drawn_.size() - 1 : SIZE_MAX);
    }
    std::vector<const DrawnPicture*> out;
    for (size_t i : lastIndex) out.push_back(i == SIZE_MAX ? nullptr : &drawn_[i]);
    return out;
  }

  std::vector<DrawnPicture> drawn_;
  CDisplay display_;
  std::atomic<int32_t> rotate_{0};
  CDecoderFront front_{display_, rotate_};
};

// One picture per frame, however many calls a frame takes: an intra frame that carries its
// headers is decoded in two calls, and the first, which reads only the headers, gives no
// picture (drawing then showed the previous picture again, or the cleared buffer).
TEST_F(DecoderFrontTest, Mpeg4DrawsOnePicturePerFrameMatchingFfmpeg) {
  struct Case {
    const char* name;
    const char* size;
    const char* options;
  };
  for (const Case c :
       {Case{"mpeg4_60_352x288.m4v", "352x288", ""}, Case{"mpeg4_60_176x144.m4v", "176x144", ""},
        Case{"mpeg4_60_704x576.m4v", "704x576", ""}, Case{"mpeg4_60_352x288_qpel.m4v", "352x288", "-flags +qpel"},
        Case{"mpeg4_60_320x240_mpegquant.m4v", "320x240", "-mpeg_quant 1"}}) {
    const std::string stream =
        test::makeStream(c.name, std::string("testsrc2=size=") + c.size + ":rate=25", 60,
                         std::string("-pix_fmt yuv420p -c:v mpeg4 -bf 0 -g 12 -q:v 3 ") + c.options, "m4v");
    ASSERT_FALSE(stream.empty());
    const auto frames = test::splitMpeg4(test::readFile(stream));
    ASSERT_EQ(frames.size(), 60u);
    ASSERT_EQ(std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.intra; }), 5);
    const std::vector<uint8_t> reference = test::ffmpegDecodeRaw(stream);
    drawn_.clear();
    std::fill(front_.pictureBuffer().begin(), front_.pictureBuffer().end(), uint8_t{0});
    for (const auto& f : frames) front_.decodeMpeg4(f.bytes, f.intra);
    const std::string expectSize = std::to_string(front_.pictureWidth()) + "x" + std::to_string(front_.pictureHeight());
    EXPECT_EQ(expectSize, c.size);
    ASSERT_EQ(drawn_.size(), frames.size()) << c.name;
    const size_t pictureBytes = reference.size() / frames.size();
    double lowest = 99.0;
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(drawn_[i].i420.size(), pictureBytes);
      lowest = std::min(lowest, test::psnr(drawn_[i].i420.data(), reference.data() + i * pictureBytes, pictureBytes));
    }
    std::printf("%s: lowest PSNR against ffmpeg %.2f dB\n", c.name, lowest);
    EXPECT_GE(lowest, kMpeg4MinPsnr) << c.name;
  }
}

// The header call takes the reported size; the picture call draws at it.
TEST_F(DecoderFrontTest, IntraFrameWithHeadersTakesTheReportedSize) {
  const auto frames = test::splitMpeg4(test::readFile(test::makeMpeg4("mpeg4_352x288.m4v", "352x288", 30)));
  ASSERT_EQ(front_.pictureWidth(), 704);
  front_.decodeMpeg4(frames[0].bytes, true);
  EXPECT_EQ(front_.pictureWidth(), 352);
  EXPECT_EQ(front_.pictureHeight(), 288);
  ASSERT_EQ(drawn_.size(), 1u);
  EXPECT_EQ(drawn_[0].width, 352);
  const auto planes = front_.pictureBufferPlanes();
  EXPECT_EQ(planes.u - planes.y, 352 * 288);
  EXPECT_EQ(planes.v - planes.y, 352 * 288 * 5 / 4);
}

TEST_F(DecoderFrontTest, ShortRemaindersAreNotDecoded) {
  const auto frames = test::splitMpeg4(test::readFile(test::makeMpeg4("mpeg4_352x288.m4v", "352x288", 30)));
  // The headers of the first frame up to the end of its video object layer, then 5 bytes
  // of the picture. XviD counts the layer's last byte, which holds only stuffing bits, as
  // not consumed, so 6 bytes are left: only the header call runs, and it gives no picture.
  const auto& first = frames[0].bytes;
  size_t volEnd = 0, vop = 0;
  bool inVol = false;
  for (size_t sc : test::startCodes(first)) {
    const uint8_t code = first[sc + 3];
    if (inVol && volEnd == 0) volEnd = sc;
    if (code >= 0x20 && code <= 0x2F) inVol = true;
    if (code == 0xB6) vop = sc;
  }
  ASSERT_GT(volEnd, 0u);
  ASSERT_GT(vop, 0u);
  std::vector<uint8_t> headersAndSix(first.begin(), first.begin() + static_cast<ptrdiff_t>(volEnd));
  headersAndSix.insert(headersAndSix.end(), first.begin() + static_cast<ptrdiff_t>(vop),
                       first.begin() + static_cast<ptrdiff_t>(vop + 5));
  front_.decodeMpeg4(headersAndSix, true);
  EXPECT_TRUE(drawn_.empty());
  EXPECT_EQ(front_.pictureWidth(), 352);
  // A predicted frame of 5 bytes: nothing decoded or drawn.
  front_.decodeMpeg4(std::span(frames[1].bytes).first(5), false);
  EXPECT_TRUE(drawn_.empty());
  front_.decodeMpeg4({}, false);
  EXPECT_TRUE(drawn_.empty());
}

// A picture larger than the picture buffer is never written or drawn; a later stream of
// a size that fits plays again.
TEST_F(DecoderFrontTest, PictureLargerThanTheBufferIsNotDrawn) {
  for (const char* size : {"720x576", "704x592", "1280x720"}) {
    const auto big = test::splitMpeg4(test::readFile(test::makeMpeg4(std::string("mpeg4_") + size + ".m4v", size, 6)));
    ASSERT_EQ(big.size(), 6u);
    drawn_.clear();
    // Cleared as the player clears it on stop: nothing may be written into it.
    std::fill(front_.pictureBuffer().begin(), front_.pictureBuffer().end(), uint8_t{0});
    decodeAll(big);
    EXPECT_TRUE(drawn_.empty()) << size;
    EXPECT_EQ(front_.pictureBufferPlanes().y, nullptr);
    EXPECT_TRUE(
        std::all_of(front_.pictureBuffer().begin(), front_.pictureBuffer().end(), [](uint8_t b) { return b == 0; }));
    const auto small = test::splitMpeg4(test::readFile(test::makeMpeg4("mpeg4_352x288.m4v", "352x288", 30)));
    const auto pictures = decodeAll(small);
    for (const auto* p : pictures) {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->width, 352);
    }
  }
}

// Bytes held by the allocator (arena and mapped blocks); 0 where a sanitizer replaces it.
size_t heapBytes() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

// A layer header announcing a picture far larger than the buffer (a 352 x 288 stream
// rewritten to announce 8000 x 8000: of a simple-profile encoder, of an advanced-simple one,
// whose object type the size probe does not take, and behind a group header that looks as if
// a picture started) never reaches XviD, which would size its frames for it (some 850 MB),
// and neither do the frames of that layer. The next stream whose layer fits plays again.
TEST_F(DecoderFrontTest, HugeAnnouncedLayerNeverReachesTheDecoder) {
  struct Case {
    const char* name;
    const char* options;
    // A group header whose time bits and the next byte read as a picture start code, in front
    // of the headers: XviD steps over it to the layer header.
    bool pictureCodeInAGroupHeader;
  };
  for (const Case c :
       {Case{"mpeg4_352x288_simple.m4v", "-bf 0", false}, Case{"mpeg4_352x288_asp.m4v", "-bf 0 -flags +qpel", false},
        Case{"mpeg4_352x288_simple.m4v", "-bf 0", true}}) {
    const std::string path =
        test::makeStream(c.name, "testsrc2=size=352x288:rate=25", 30,
                         std::string("-pix_fmt yuv420p -c:v mpeg4 -g 12 -q:v 3 ") + c.options, "m4v");
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> original = test::readFile(path);
    std::vector<uint8_t> hostile = original;
    ASSERT_EQ(test::announceLayerSize(hostile, 352, 288, 8000, 8000), 3) << c.name;  // one per intra frame
    auto frames = test::splitMpeg4(hostile);
    ASSERT_EQ(frames.size(), 30u);
    if (c.pictureCodeInAGroupHeader) {
      static const uint8_t kGroupHidingAPictureCode[] = {0, 0, 1, 0xB3, 0, 0, 1, 0xB6};
      for (auto& f : frames)
        if (f.intra)
          f.bytes.insert(f.bytes.begin(), std::begin(kGroupHidingAPictureCode), std::end(kGroupHidingAPictureCode));
    }

    std::fill(front_.pictureBuffer().begin(), front_.pictureBuffer().end(), uint8_t{0});
    drawn_.clear();
    const size_t heapBefore = heapBytes();
    decodeAll(frames);
    const size_t heapAfter = heapBytes();
    EXPECT_TRUE(drawn_.empty()) << c.name;
    EXPECT_EQ(front_.pictureWidth(), 8000);
    EXPECT_EQ(front_.pictureBufferPlanes().y, nullptr);
    EXPECT_TRUE(
        std::all_of(front_.pictureBuffer().begin(), front_.pictureBuffer().end(), [](uint8_t b) { return b == 0; }));
    // XviD keeps its frames until the next size: with the layer given to it they are held now.
    EXPECT_LT(heapAfter, heapBefore + (64u << 20)) << c.name;

    drawn_.clear();
    const auto pictures = decodeAll(test::splitMpeg4(original));
    ASSERT_EQ(drawn_.size(), 30u) << c.name;
    for (const auto* p : pictures) {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->width, 352);
    }
  }
}

// A larger video object layer reported while the picture size stays (its frames arrive
// unmarked as intra, so only the second decode sees the headers): XviD's picture no longer
// fits the layout, so nothing is written or drawn.
TEST_F(DecoderFrontTest, LargerLayerSeenOnlyByTheSecondDecodeIsNotWritten) {
  const auto small = test::splitMpeg4(test::readFile(test::makeMpeg4("mpeg4_352x288.m4v", "352x288", 30)));
  decodeAll(small);
  ASSERT_EQ(front_.pictureWidth(), 352);
  const std::vector<uint8_t> before(front_.pictureBuffer().begin(), front_.pictureBuffer().end());
  auto big = test::splitMpeg4(test::readFile(test::makeMpeg4("mpeg4_1280x720.m4v", "1280x720", 6)));
  for (auto& f : big) f.intra = false;
  drawn_.clear();
  decodeAll(big);
  EXPECT_TRUE(drawn_.empty());
  EXPECT_EQ(front_.pictureWidth(), 352);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), front_.pictureBuffer().begin()));
}

// The H.264 pictures come from the decoder's own planes, whatever layout the picture
// buffer has after an MPEG-4 stream of another size.
TEST_F(DecoderFrontTest, H264AfterSmallerMpeg4StreamIsDrawnAtItsOwnSize) {
  const auto m4 = test::splitMpeg4(test::readFile(test::makeMpeg4("mpeg4_352x288.m4v", "352x288", 30)));
  decodeAll(m4);
  ASSERT_EQ(front_.pictureWidth(), 352);
  const std::vector<uint8_t> bufferBefore(front_.pictureBuffer().begin(), front_.pictureBuffer().end());

  const std::string stream = test::makeH264("h264_high_704x576.h264", "high", "704x576", 30);
  const auto expected = test::ffmpegFrameMd5(stream);
  const auto units = test::splitH264(test::readFile(stream));
  ASSERT_EQ(units.size(), expected.size());
  drawn_.clear();
  rotate_ = 1;
  const auto planes = front_.pictureBufferPlanes();
  for (size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(front_.decodeH264(units[i], planes.y, planes.u, planes.v), 0) << i;
    ASSERT_EQ(drawn_.size(), i + 1);
    EXPECT_EQ(drawn_[i].width, 704);
    EXPECT_EQ(drawn_[i].height, 576);
    EXPECT_EQ(drawn_[i].rotate, 1);
    EXPECT_EQ(test::md5Hex(drawn_[i].i420.data(), drawn_[i].i420.size()), expected[i]) << i;
  }
  EXPECT_TRUE(std::equal(bufferBefore.begin(), bufferBefore.end(), front_.pictureBuffer().begin()));
}

TEST_F(DecoderFrontTest, H264WithoutPictureDrawsNothingAndReleasedDisplayFails) {
  const auto units =
      test::splitH264(test::readFile(test::makeH264("h264_baseline_352x288.h264", "baseline", "352x288", 30)));
  const auto planes = front_.pictureBufferPlanes();
  const uint8_t junk[16] = {0, 0, 0, 1, 0x09, 0xF0};  // a delimiter alone: no picture
  EXPECT_EQ(front_.decodeH264(junk, planes.y, planes.u, planes.v), 0);
  EXPECT_TRUE(drawn_.empty());
  EXPECT_EQ(front_.decodeH264(units[0], planes.y, planes.u, planes.v), 0);
  EXPECT_EQ(drawn_.size(), 1u);
  ASSERT_EQ(display_.release(), 0);
  EXPECT_EQ(front_.decodeH264(units[1], planes.y, planes.u, planes.v), -1);
}

TEST(DecoderFrontClosedTest, WithoutDecodersNothingIsDecoded) {
  std::vector<DrawnPicture> drawn;
  CDisplay display;
  ASSERT_EQ(display.attach(std::make_unique<CaptureRenderer>(drawn)), 0);
  std::atomic<int32_t> rotate{0};
  CDecoderFront front(display, rotate);
  const auto units =
      test::splitH264(test::readFile(test::makeH264("h264_baseline_352x288.h264", "baseline", "352x288", 30)));
  const auto m4 = test::splitMpeg4(test::readFile(test::makeMpeg4("mpeg4_352x288.m4v", "352x288", 30)));
  auto planes = front.pictureBufferPlanes();
  EXPECT_EQ(front.decodeH264(units[0], planes.y, planes.u, planes.v), kDecodeNoDecoder);
  front.decodeMpeg4(m4[0].bytes, true);
  EXPECT_TRUE(drawn.empty());
  // Open, close, and the same holds again.
  ASSERT_EQ(front.openDecoders(0, 0), 0);
  front.closeDecoders();
  EXPECT_EQ(front.decodeH264(units[0], planes.y, planes.u, planes.v), kDecodeNoDecoder);
  front.decodeMpeg4(m4[0].bytes, true);
  EXPECT_TRUE(drawn.empty());
}

// ffmpeg's colour bars, encoded, decoded and converted: the centre of each of the seven
// 75 % bars is within a small bound of its known colour.
TEST(DecoderFrontColourBarsTest, SnapshotShowsTheBarColours) {
  struct Case {
    const char* name;
    bool h264;
  };
  for (const Case c : {Case{"bars_352x288.h264", true}, Case{"bars_352x288.m4v", false}}) {
    const std::string stream =
        c.h264 ? test::makeStream(c.name, "smptebars=size=352x288:rate=25", 3,
                                  "-pix_fmt yuv420p -c:v libx264 -bf 0 -qp 4 -x264-params aud=1", "h264")
               : test::makeMpeg4(c.name, "352x288", 3, "smptebars");
    ASSERT_FALSE(stream.empty());
    auto surface = std::make_shared<platform::MemoryVideoSurface>(platform::SurfaceSize{352, 288});
    CDisplay display;
    ASSERT_EQ(display.init(nullptr, surface, 320, 240), 0);
    std::atomic<int32_t> rotate{0};
    CDecoderFront front(display, rotate);
    ASSERT_EQ(front.openDecoders(0, 0), 0);
    if (c.h264) {
      const auto units = test::splitH264(test::readFile(stream));
      ASSERT_FALSE(units.empty());
      const auto planes = front.pictureBufferPlanes();
      ASSERT_EQ(front.decodeH264(units[0], planes.y, planes.u, planes.v), 0);
    } else {
      const auto frames = test::splitMpeg4(test::readFile(stream));
      ASSERT_FALSE(frames.empty());
      front.decodeMpeg4(frames[0].bytes, frames[0].intra);
    }
    const auto snap = surface->snapshot();
    ASSERT_EQ(snap.width, 352);
    // 75 % bars, BT.601 limited range: grey, yellow, cyan, green, magenta, red, blue.
    const int bars[7][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                            {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
    constexpr int kBound = 6;
    for (int i = 0; i < 7; ++i) {
      const int x = (2 * i + 1) * 352 / 14;
      const uint8_t* p = snap.bgr.data() + (size_t(288 / 3) * 352 + x) * 3;
      EXPECT_NEAR(p[2], bars[i][0], kBound) << c.name << " bar " << i << " red";
      EXPECT_NEAR(p[1], bars[i][1], kBound) << c.name << " bar " << i << " green";
      EXPECT_NEAR(p[0], bars[i][2], kBound) << c.name << " bar " << i << " blue";
    }
  }
}

}  // namespace
}  // namespace rv
