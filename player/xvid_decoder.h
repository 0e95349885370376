#pragma once
// One XviD MPEG-4 Part 2 decoder instance (XviD 1.x API), created on demand and
// destroyed with this object. Used by one thread at a time.

#include <cstdint>
#include <span>
#include <vector>

namespace rv {

// Upper bound on one frame handed to XviD.
inline constexpr size_t kXvidMaxInputBytes = 4 * 1024 * 1024;

class CXvidDecoder {
 public:
  CXvidDecoder() = default;
  ~CXvidDecoder();
  CXvidDecoder(const CXvidDecoder&) = delete;
  CXvidDecoder& operator=(const CXvidDecoder&) = delete;

  // Library-wide initialisation. processorFlag 0 keeps XviD on its plain code paths
  // (no processor-specific ones); non-zero lets it detect the processor.
  static int32_t globalInit(int32_t processorFlag, int32_t debugLevel);

  // XviD's create result: 0 on success, negative on failure. The size comes from the
  // stream's video object layer.
  int32_t create();
  bool isOpen() const { return handle_ != nullptr; }

  struct DecodeResult {
    int32_t consumed = 0;  // XviD's result: bytes consumed (positive), 0, or a negative error
    // A picture came out. A call that read a video object layer header returns after it
    // with none, and so does one that found nothing to decode.
    bool picture = false;
    bool volReported = false;
    int32_t volWidth = 0;
    int32_t volHeight = 0;
  };
  // Decodes from the start of `bitstream`. With `output` set, the picture goes there as
  // I420 with Y stride `stride` (U and V stride / 2, planes placed by XviD after Y);
  // with `output` null nothing is written anywhere, but the decoder keeps its state.
  DecodeResult decode(std::span<const uint8_t> bitstream, uint8_t* output, int32_t stride);

 private:
  void* handle_ = nullptr;
  std::vector<uint8_t> input_;  // the bitstream followed by zeroed padding XviD may read into
};

}  // namespace rv
