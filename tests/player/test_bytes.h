/*
 * Builds parser input as plain byte vectors: putLe overwrites bytes in place, so a buffer gets its
 * full size first, and cat joins finished pieces.
 */
#pragma once
// Small byte-building helpers for the hand-built parser fixtures.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace rv::test {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  size_t n = 0;
  for (const Bytes& p : parts) n += p.size();
  Bytes out(n);
  size_t at = 0;
  for (const Bytes& p : parts) {
    // An empty vector may return a null pointer, which memcpy must not receive even for zero
    // bytes.
    if (!p.empty()) std::memcpy(out.data() + at, p.data(), p.size());
    at += p.size();
  }
  return out;
}

// Nothing is checked: at + bytes must stay within b, and bytes must not exceed 4.
inline void putLe(Bytes& b, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

inline Bytes filled(size_t n, uint8_t v) { return Bytes(n, v); }

}  // namespace rv::test
