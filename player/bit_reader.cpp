#include "player/bit_reader.h"

namespace rv {

uint32_t CBitReader::show(int n) const {
  if (n <= 0) return 0;
  uint64_t v = 0;
  size_t byte = bit_ / 8;
  // Five bytes cover any 32-bit window at any bit offset.
  for (int i = 0; i < 5; ++i, ++byte) v = v << 8 | (byte < data_.size() ? data_[byte] : 0);
  const int shift = 40 - int(bit_ % 8) - n;
  return uint32_t((v >> shift) & ((uint64_t(1) << n) - 1));
}

}  // namespace rv
