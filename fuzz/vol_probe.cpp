// The video-object-layer probe and the layer-size reader over arbitrary bytes, from an
// exact-size copy.

#include "player/vol_probe.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(copy.get(), data, size);
  rv::VolInfo info;
  (void)rv::probeMpeg4Vol(copy.get(), size, info);
  (void)rv::readMpeg4LayerSize(copy.get(), size, info);
  return 0;
}
