// The H.264 layer on arbitrary bytes: the input is cut into access units at every start
// code followed by a delimiter (NAL type 9), each handed to one decoder in turn. Every
// picture handed out must be readable in full at the size it reports.
#include "platform/h264_dec.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void touchPicture(const rv::H264DecPicture& p) {
  const size_t luma = size_t(p.width) * size_t(p.height);
  const size_t chroma = size_t(p.width / 2) * size_t(p.height / 2);
  volatile uint8_t sink = 0;
  sink = sink + p.y[0] + p.y[luma - 1] + p.u[chroma - 1] + p.v[chroma - 1];
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int init = rv::H264_Dec_Init(0);
  (void)init;
  rv::H264DecHandle dec = rv::H264_Dec_Open({704, 576});
  if (!dec) return 0;
  size_t begin = 0;
  for (size_t i = 1; i <= size; ++i) {
    const bool cut = i == size || (i + 3 < size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 &&
                                   (data[i + 3] & 0x1f) == 9);
    if (!cut) continue;
    rv::H264DecPicture pic;
    if (rv::H264_Dec_Decode(*dec, {data + begin, int32_t(i - begin)}, pic) > 0) {
      if (pic.width <= 0 || pic.height <= 0 || pic.width > 704 || pic.height > 576) __builtin_trap();
      touchPicture(pic);
    }
    begin = i;
  }
  return 0;
}
