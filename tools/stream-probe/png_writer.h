#pragma once
// A minimal PNG writer for 8-bit RGB images: one IDAT of stored (uncompressed) deflate
// blocks, so it needs no compression library. For tool output, not for size.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace rv::tools {

inline uint32_t pngCrc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

inline void pngPut32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

inline void pngChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& body) {
  pngPut32(out, uint32_t(body.size()));
  const size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  pngPut32(out, pngCrc32(out.data() + typeAt, body.size() + 4));
}

// `rgb` holds top-down rows of 3 x width bytes, R, G, B. False when the file cannot be
// written.
inline bool writePng(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height) {
  std::vector<uint8_t> raw;  // each row behind filter byte 0
  const size_t rowBytes = size_t(width) * 3;
  raw.reserve((rowBytes + 1) * height);
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgb + y * rowBytes, rgb + (y + 1) * rowBytes);
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  constexpr size_t kStoredMax = 65535;
  for (size_t at = 0; at < raw.size() || at == 0; at += kStoredMax) {
    const size_t n = std::min(kStoredMax, raw.size() - at);
    z.push_back(at + n >= raw.size() ? 1 : 0);
    z.push_back(uint8_t(n));
    z.push_back(uint8_t(n >> 8));
    z.push_back(uint8_t(~n));
    z.push_back(uint8_t(~n >> 8));
    z.insert(z.end(), raw.begin() + ptrdiff_t(at), raw.begin() + ptrdiff_t(at + n));
    if (raw.empty()) break;
  }
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  pngPut32(z, b << 16 | a);

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  pngPut32(ihdr, width);
  pngPut32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace
  pngChunk(png, "IHDR", ihdr);
  pngChunk(png, "IDAT", z);
  pngChunk(png, "IEND", {});
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace rv::tools
