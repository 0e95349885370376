#pragma once
// Big-endian bit reader over a byte span. Reads past the end yield zero bits and set
// overrun(), so a caller can bound its loop on consumed() without reading out of range.

#include <cstddef>
#include <cstdint>
#include <span>

namespace rv {

class CBitReader {
 public:
  explicit CBitReader(std::span<const uint8_t> data) : data_(data) {}

  // The next n bits (n <= 32) without consuming them.
  uint32_t show(int n) const;
  void skip(size_t n) { bit_ += n; }
  uint32_t read(int n) {
    const uint32_t v = show(n);
    skip(size_t(n));
    return v;
  }
  void alignToByte() { bit_ = (bit_ + 7) & ~size_t(7); }
  size_t consumedBytes() const { return bit_ / 8; }
  bool overrun() const { return bit_ > data_.size() * 8; }

 private:
  std::span<const uint8_t> data_;
  size_t bit_ = 0;
};

}  // namespace rv
