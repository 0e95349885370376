#pragma once
// The H.264 decoder library: five calls over libavcodec's H.264 decoder.
//
// A decode call takes one whole access unit (Annex B byte stream) and gives back at most
// one picture: the decoder runs in low-delay mode on one thread, so a stream without
// B-frames yields the picture of the frame just given. The picture is 8-bit 4:2:0 in
// planes that belong to the decoder (Y stride = width, U and V stride = width / 2):
// libavcodec's own where it laid them out so, a copy where not. The caller's plane
// addresses in the picture record are never written through, so a picture buffer laid out
// for another codec's size cannot be overrun.
//
// A decoder and its planes are used by one thread at a time.

#include <cstdint>
#include <memory>

namespace rv {

class CH264Decoder;
struct H264DecoderDelete {
  void operator()(CH264Decoder* decoder) const;
};
// The decoder handle; closing it (or letting it go) frees the decoder.
using H264DecHandle = std::unique_ptr<CH264Decoder, H264DecoderDelete>;

// The largest picture the caller can take; larger pictures are not handed out.
struct H264DecOpenParam {
  int32_t maxWidth = 0;
  int32_t maxHeight = 0;
};

// One access unit. The four fixed words are the library's own and are not interpreted.
struct H264DecInput {
  const uint8_t* data = nullptr;
  int32_t length = 0;
  int32_t reserved0 = 1;
  int32_t reserved1 = 1;
  int32_t reserved2 = 0;
  int32_t reserved3 = 0;
};

// After a positive decode result: the decoded picture, valid until the next call on the
// same decoder or its close.
struct H264DecPicture {
  uint8_t* y = nullptr;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

// Results of H264_Dec_Decode; positive only when this call produced a picture.
inline constexpr int32_t kH264Picture = 1;
inline constexpr int32_t kH264NoPicture = 0;
inline constexpr int32_t kH264BadArgument = -1;
inline constexpr int32_t kH264DecodeError = -2;
inline constexpr int32_t kH264TooLarge = -3;
inline constexpr int32_t kH264UnsupportedFormat = -4;

// Upper bound on one access unit handed to the decoder.
inline constexpr int32_t kH264MaxInputBytes = 4 * 1024 * 1024;

// Library-wide set-up and tear-down; both return 0.
int32_t H264_Dec_Init(int32_t flags);
int32_t H264_Dec_DeInit();

// Null when the decoder cannot be made or the size is not positive.
[[nodiscard]] H264DecHandle H264_Dec_Open(const H264DecOpenParam& param);

// 1 with `picture` filled, 0 when this call gave no picture, negative on failure
// (`picture` is then left as it was).
[[nodiscard]] int32_t H264_Dec_Decode(CH264Decoder& decoder, const H264DecInput& input, H264DecPicture& picture);

// Frees the decoder; 0.
int32_t H264_Dec_Close(H264DecHandle decoder);

}  // namespace rv
