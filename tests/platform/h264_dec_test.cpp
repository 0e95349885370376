/*
 * Feeds generated H.264 streams to the decoder one access unit per call and compares each
 * picture's MD5 with the one ffmpeg gives for the same frame. Pictures are packed into one
 * contiguous buffer right after the call that returned them, because the hash covers the planes
 * back to back. The remaining tests cover what yields no picture: parameter sets alone, bad
 * arguments, garbage, and streams too large or in another pixel format. A handle keeps its state
 * between calls, so the order of units matters.
 */
#include "platform/h264_dec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/player/decoder_streams.h"

namespace rv {
namespace {

struct ProfileCase {
  const char* profile;
  const char* size;
};

class H264DecProfileTest : public ::testing::TestWithParam<ProfileCase> {};

// Joins Y, U and V in that order, the layout of a raw yuv420p frame. Each plane is copied in one
// piece, so its rows must follow each other without padding. For 352x288 that is 101376 + 2 *
// 25344 = 152064 bytes.
std::vector<uint8_t> packedPicture(const H264DecPicture& p) {
  const size_t luma = static_cast<size_t>(p.width) * p.height;
  const size_t chroma = static_cast<size_t>(p.width / 2) * (p.height / 2);
  std::vector<uint8_t> out(luma + 2 * chroma);
  std::memcpy(out.data(), p.y, luma);
  std::memcpy(out.data() + luma, p.u, chroma);
  std::memcpy(out.data() + luma + chroma, p.v, chroma);
  return out;
}

// Every access unit gives exactly its own picture, bit-identical to ffmpeg's decode.
TEST_P(H264DecProfileTest, EveryPictureMatchesFfmpegFrameMd5OnePerCall) {
  const ProfileCase c = GetParam();
  const std::string stream =
      test::makeH264(std::string("h264_") + c.profile + "_" + c.size + ".h264", c.profile, c.size, 30);
  // An empty path means that no stream was made, so the test stops here rather than comparing
  // nothing.
  ASSERT_FALSE(stream.empty());
  const std::vector<std::string> expected = test::ffmpegFrameMd5(stream);
  const auto units = test::splitH264(test::readFile(stream));
  ASSERT_EQ(units.size(), 30u);
  ASSERT_EQ(expected.size(), 30u);

  ASSERT_EQ(H264_Dec_Init(0), 0);
  H264DecHandle dec = H264_Dec_Open({704, 576});
  ASSERT_TRUE(dec);
  // The caller's planes: the decoder must never write into them.
  std::vector<uint8_t> callerPlanes(608256, 0xA5);
  for (size_t i = 0; i < units.size(); ++i) {
    // The offsets lay out a 352x288 picture: U starts after 352 * 288 = 101376 bytes and V after
    // another 176 * 144 = 25344, at 126720. The whole buffer is 704 * 576 * 3 / 2 = 608256 bytes,
    // enough for the size given at open.
    H264DecPicture pic{callerPlanes.data(), callerPlanes.data() + 101376, callerPlanes.data() + 126720, 0, 0};
    const H264DecInput in{units[i].data(), static_cast<int32_t>(units[i].size())};
    ASSERT_EQ(H264_Dec_Decode(*dec, in, pic), kH264Picture) << "unit " << i;
    EXPECT_EQ(std::to_string(pic.width) + "x" + std::to_string(pic.height), c.size);
    const std::vector<uint8_t> packed = packedPicture(pic);
    EXPECT_EQ(test::md5Hex(packed.data(), packed.size()), expected[i]) << "picture " << i;
  }
  // The fill is intact although the right pictures were read through `pic`, so the decoder had
  // replaced the plane pointers with its own.
  for (uint8_t b : callerPlanes) ASSERT_EQ(b, 0xA5);
  EXPECT_EQ(H264_Dec_Close(std::move(dec)), 0);
  EXPECT_EQ(H264_Dec_DeInit(), 0);
}

// The index keeps the names unique, since a profile occurs more than once: the two high cases
// become high_2 and high_3.
INSTANTIATE_TEST_SUITE_P(Profiles, H264DecProfileTest,
                         ::testing::Values(ProfileCase{"baseline", "352x288"}, ProfileCase{"main", "352x288"},
                                           ProfileCase{"high", "352x288"}, ProfileCase{"high", "704x576"},
                                           ProfileCase{"main", "640x480"}, ProfileCase{"baseline", "176x144"}),
                         [](const auto& p) { return std::string(p.param.profile) + "_" + std::to_string(p.index); });

// The decoder keeps no hold on the caller's bytes, and its own copy of each unit is made
// afresh: one caller buffer for every unit, scribbled over after each call and never zero
// past the unit (a large intra unit, then small predicted ones, then a larger one again),
// still gives ffmpeg's pictures.
TEST(H264DecTest, PicturesMatchFfmpegWhenTheCallerReusesOneBuffer) {
  const std::string stream = test::makeH264("h264_main_640x480.h264", "main", "640x480", 30);
  ASSERT_FALSE(stream.empty());
  const std::vector<std::string> expected = test::ffmpegFrameMd5(stream);
  const auto units = test::splitH264(test::readFile(stream));
  ASSERT_EQ(units.size(), expected.size());
  size_t largest = 0;
  for (const auto& u : units) largest = std::max(largest, u.size());
  H264DecHandle dec = H264_Dec_Open({704, 576});
  ASSERT_TRUE(dec);
  // The 256 extra bytes keep the area past even the largest unit inside the buffer and non-zero.
  std::vector<uint8_t> shared(largest + 256, 0xFF);
  for (size_t i = 0; i < units.size(); ++i) {
    std::memcpy(shared.data(), units[i].data(), units[i].size());
    H264DecPicture pic;
    ASSERT_EQ(H264_Dec_Decode(*dec, {shared.data(), static_cast<int32_t>(units[i].size())}, pic), kH264Picture)
        << "unit " << i;
    // Wiping before the picture is packed would spoil the hash if `pic` still pointed into the
    // input. It also clears the tail of a long unit before a shorter one is copied in.
    std::fill(shared.begin(), shared.end(), uint8_t(0xFF));
    const std::vector<uint8_t> packed = packedPicture(pic);
    EXPECT_EQ(test::md5Hex(packed.data(), packed.size()), expected[i]) << "picture " << i;
  }
}

TEST(H264DecTest, ParameterSetsAloneGiveNoPicture) {
  const std::string stream = test::makeH264("h264_baseline_352x288.h264", "baseline", "352x288", 30);
  const auto data = test::readFile(stream);
  const auto units = test::splitH264(data);
  ASSERT_FALSE(units.empty());
  // The first unit is delimiter, SPS, PPS, SEI, IDR slice: keep all but the slice.
  const std::vector<uint8_t>& first = units[0];
  size_t sliceAt = 0;
  // Each offset points at 00 00 01, so the byte at +3 is the NAL header. Its low five bits are the
  // type, and 5 is an IDR slice: 0x65 & 0x1f = 5.
  for (size_t sc : test::startCodes(first))
    if ((first[sc + 3] & 0x1f) == 5) {
      sliceAt = sc;
      break;
    }
  // Zero would mean that no IDR slice was found or that nothing precedes it, and the first call
  // below would then have no bytes to decode.
  ASSERT_GT(sliceAt, 0u);
  H264DecHandle dec = H264_Dec_Open({704, 576});
  ASSERT_TRUE(dec);
  H264DecPicture pic;
  // Headers without a slice are a normal outcome, not an error. The handle remembers them, which
  // lets the next call decode the bare slice.
  EXPECT_EQ(H264_Dec_Decode(*dec, {first.data(), static_cast<int32_t>(sliceAt)}, pic), kH264NoPicture);
  EXPECT_EQ(pic.y, nullptr);
  // The slice on its own then completes the picture.
  EXPECT_EQ(H264_Dec_Decode(*dec, {first.data() + sliceAt, static_cast<int32_t>(first.size() - sliceAt)}, pic),
            kH264Picture);
  EXPECT_EQ(pic.width, 352);
}

TEST(H264DecTest, BadArgumentsAreRefused) {
  EXPECT_FALSE(H264_Dec_Open({0, 576}));
  H264DecHandle dec = H264_Dec_Open({704, 576});
  ASSERT_TRUE(dec);
  const uint8_t byte = 0;
  H264DecPicture pic;
  EXPECT_EQ(H264_Dec_Decode(*dec, {nullptr, 10}, pic), kH264BadArgument);
  EXPECT_EQ(H264_Dec_Decode(*dec, {&byte, 0}, pic), kH264BadArgument);
  EXPECT_EQ(H264_Dec_Decode(*dec, {&byte, -5}, pic), kH264BadArgument);
  // Only one byte lies behind the pointer, so the refusal has to come from the length alone,
  // before the data is read.
  EXPECT_EQ(H264_Dec_Decode(*dec, {&byte, kH264MaxInputBytes + 1}, pic), kH264BadArgument);
}

TEST(H264DecTest, GarbageGivesNoPictureAndLaterStreamStillDecodes) {
  H264DecHandle dec = H264_Dec_Open({704, 576});
  ASSERT_TRUE(dec);
  std::vector<uint8_t> garbage(5000);
  // The fixed seed gives the same bytes on every run; the unsigned arithmetic simply wraps.
  uint32_t s = 12345;
  for (auto& b : garbage) b = static_cast<uint8_t>((s = s * 1103515245 + 12345) >> 16);
  // A start code and the header 0x65 make the noise look like an IDR slice, so it gets past the
  // search for NAL units. No parameter sets have been seen at this point.
  garbage[0] = 0, garbage[1] = 0, garbage[2] = 1, garbage[3] = 0x65;
  H264DecPicture pic;
  // Both "no picture" and an error code are accepted, as long as no picture is reported.
  for (int i = 0; i < 5; ++i)
    EXPECT_LE(H264_Dec_Decode(*dec, {garbage.data(), static_cast<int32_t>(garbage.size())}, pic), 0);
  const auto units =
      test::splitH264(test::readFile(test::makeH264("h264_baseline_352x288.h264", "baseline", "352x288", 30)));
  int pictures = 0;
  for (const auto& u : units) pictures += H264_Dec_Decode(*dec, {u.data(), static_cast<int32_t>(u.size())}, pic) > 0;
  // One of the 30 pictures may be lost while the decoder recovers from the garbage.
  EXPECT_GE(pictures, 29);
}

// A picture larger than the size given at open, or not 8-bit 4:2:0, is never handed out.
TEST(H264DecTest, PicturesTheCallerCannotTakeAreDropped) {
  struct Case {
    const char* name;
    const char* profile;
    const char* size;
    const char* pixFmt;
    int32_t expected;
  };
  // Width and height are each held to the limit: 720 exceeds 704, and 640 exceeds 576 even though
  // 352 * 640 is a smaller area than 704 * 576.
  const Case cases[] = {{"h264_high_720x576.h264", "high", "720x576", "yuv420p", kH264TooLarge},
                        {"h264_high_352x640.h264", "high", "352x640", "yuv420p", kH264TooLarge},
                        {"h264_high422_352x288.h264", "high422", "352x288", "yuv422p", kH264UnsupportedFormat}};
  for (const Case& c : cases) {
    const auto units = test::splitH264(test::readFile(test::makeH264(c.name, c.profile, c.size, 4, c.pixFmt)));
    ASSERT_EQ(units.size(), 4u) << c.name;
    H264DecHandle dec = H264_Dec_Open({704, 576});
    ASSERT_TRUE(dec);
    for (const auto& u : units) {
      H264DecPicture pic;
      // The same code is expected for all four units, so a refused picture neither ends the
      // decoder nor lets a later one through.
      EXPECT_EQ(H264_Dec_Decode(*dec, {u.data(), static_cast<int32_t>(u.size())}, pic), c.expected) << c.name;
      EXPECT_EQ(pic.y, nullptr);
    }
  }
}

}  // namespace
}  // namespace rv
