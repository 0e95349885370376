#pragma once
// Fixed-offset reads of wire integers, the byte order named in the call. Every read
// trusts its caller: the one bounds check a parser makes, derived from the highest offset
// it reads, comes first.

#include <cstddef>
#include <cstdint>
#include <span>

namespace rv {

constexpr uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
constexpr uint32_t le24(const uint8_t* p) { return le16(p) | uint32_t(p[2]) << 16; }
constexpr uint32_t le32(const uint8_t* p) { return le24(p) | uint32_t(p[3]) << 24; }
constexpr uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
constexpr uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

// The same reads at an offset into a span, for records cut from a received message.
constexpr uint32_t le16(std::span<const uint8_t> in, size_t offset) { return le16(in.subspan(offset, 2).data()); }
constexpr uint32_t le24(std::span<const uint8_t> in, size_t offset) { return le24(in.subspan(offset, 3).data()); }
constexpr uint32_t le32(std::span<const uint8_t> in, size_t offset) { return le32(in.subspan(offset, 4).data()); }
constexpr uint32_t be16(std::span<const uint8_t> in, size_t offset) { return be16(in.subspan(offset, 2).data()); }
constexpr uint32_t be32(std::span<const uint8_t> in, size_t offset) { return be32(in.subspan(offset, 4).data()); }

// The value be32 reads from the four characters a, b, c, d ("RIFF", "VLAV" ...), which
// is also what a byte-by-byte big-endian search window holds after them.
constexpr uint32_t fourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}

}  // namespace rv
