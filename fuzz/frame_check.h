// What the frame-parser fuzz targets require of every frame a parser hands out.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "player/frame_packet.h"

namespace fuzzcheck {

// Copies n bytes from p into an exact-size heap block, so a frame that claims more bytes
// than its buffer holds shows as an overrun under ASan.
inline void readExact(const uint8_t* p, int32_t n) {
  if (n <= 0 || p == nullptr) return;
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size_t(n)]);
  std::memcpy(copy.get(), p, size_t(n));
  volatile uint8_t sink = copy[size_t(n) - 1];
  (void)sink;
}

// A frame's payload lies inside its record: it starts at or after the header and ends at
// or before header + totalLength. An ignored frame (total length 0) or an invalid one
// (payload length 0) is skipped by the player, so only its bytes must be readable.
inline void checkFrame(const rv::FramePacket& f) {
  readExact(f.header, f.totalLength);
  readExact(f.payload, f.payloadLength);
  if (f.totalLength <= 0 || f.payloadLength <= 0) return;
  const bool inside = f.header != nullptr && f.payload != nullptr && f.payload >= f.header &&
                      f.payloadLength <= f.totalLength &&
                      f.payload - f.header <= ptrdiff_t(f.totalLength - f.payloadLength);
  if (!inside) std::abort();
}

}  // namespace fuzzcheck
