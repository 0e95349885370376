/*
 * Wraps XviD's C API around one handle, which carries decoding state from call to call. create
 * must succeed before decode does anything, and globalInit sets up the library itself. Each input
 * is copied into a member buffer with zeroed padding, so XviD's read-ahead stays inside owned
 * memory.
 */
#include "player/xvid_decoder.h"

#include <xvid.h>

#include <cstring>

#include "platform/debug_log.h"

namespace rv {

namespace {

// XviD's bit reader fetches whole words ahead of the bit it needs.
constexpr size_t kXvidInputPadding = 64;

}  // namespace

CXvidDecoder::~CXvidDecoder() {
  if (handle_ != nullptr) xvid_decore(handle_, XVID_DEC_DESTROY, nullptr, nullptr);
}

int32_t CXvidDecoder::globalInit(int32_t processorFlag, int32_t debugLevel) {
  xvid_gbl_init_t init;
  std::memset(&init, 0, sizeof init);
  init.version = XVID_VERSION;
  // XVID_CPU_FORCE without feature bits makes XviD take the empty set as given; 0 lets it detect.
  init.cpu_flags = processorFlag == 0 ? static_cast<unsigned int>(XVID_CPU_FORCE) : 0U;
  init.debug = debugLevel;
  return xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
}

int32_t CXvidDecoder::create() {
  // Reopening drops the old decoder's state; clearing handle_ prevents a second destroy if
  // creation then fails.
  if (handle_ != nullptr) {
    xvid_decore(handle_, XVID_DEC_DESTROY, nullptr, nullptr);
    handle_ = nullptr;
  }
  xvid_dec_create_t params;
  std::memset(&params, 0, sizeof params);
  params.version = XVID_VERSION;
  const int rc = xvid_decore(nullptr, XVID_DEC_CREATE, &params, nullptr);
  if (rc >= 0) handle_ = params.handle;
  return rc;
}

CXvidDecoder::DecodeResult CXvidDecoder::decode(std::span<const uint8_t> bitstream, uint8_t* output, int32_t stride) {
  DecodeResult result;
  // The size cap also keeps the later conversion of the length to int from overflowing.
  if (handle_ == nullptr || bitstream.empty() || bitstream.size() > kXvidMaxInputBytes) {
    result.consumed = -1;
    return result;
  }
  input_.resize(bitstream.size() + kXvidInputPadding);
  std::memcpy(input_.data(), bitstream.data(), bitstream.size());
  std::memset(input_.data() + bitstream.size(), 0, kXvidInputPadding);

  xvid_dec_frame_t frame;
  std::memset(&frame, 0, sizeof frame);
  frame.version = XVID_VERSION;
  frame.general = XVID_LOWDELAY;
  frame.bitstream = input_.data();
  frame.length = static_cast<int>(bitstream.size());
  if (output != nullptr) {
    frame.output.csp = XVID_CSP_I420;
    frame.output.plane[0] = output;
    frame.output.stride[0] = stride;
  } else {
    frame.output.csp = XVID_CSP_NULL;
  }
  frame.brightness = 0;

  xvid_dec_stats_t stats;
  std::memset(&stats, 0, sizeof stats);
  stats.version = XVID_VERSION;

  result.consumed = xvid_decore(handle_, XVID_DEC_DECODE, &frame, &stats);
  // A layer header consumes bytes too, but its type, XVID_TYPE_VOL (-1), is below
  // XVID_TYPE_NOTHING (0), so it yields no picture.
  result.picture = result.consumed > 0 && stats.type > XVID_TYPE_NOTHING;
  if (stats.type == XVID_TYPE_VOL) {
    result.volReported = true;
    result.volWidth = stats.data.vol.width;
    result.volHeight = stats.data.vol.height;
  }
  return result;
}

}  // namespace rv
