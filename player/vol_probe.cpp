/*
 * Reads picture size and time resolution from an MPEG-4 Part 2 layer header without decoding
 * anything. probeMpeg4Vol steps over the headers in front of the layer, while readMpeg4LayerSize
 * expects the layer at the first byte. Both leave the bit-by-bit reading to readLayer, which needs
 * the reader to stand on the layer's start code.
 */
#include "player/vol_probe.h"

#include "player/bit_reader.h"

namespace rv {

namespace {

constexpr int kVbvParameterBits = 79;
constexpr uint32_t kShapeRectangular = 0, kShapeBinaryOnly = 2, kShapeGrayscale = 3;

// Must differ from kVolFound and kVolNotFound, as probeMpeg4Vol returns every other result to its
// caller.
constexpr int32_t kGoOn = 1;

bool knownObjectType(uint32_t type) { return type == 0 || type == 1 || type == 3 || type == 4; }

// How a layer header is read: as the probe reads it, or as XviD does (any object type, and
// the bits after the data read as the zeros of XviD's padded input).
enum class LayerRead { kProbe, kAsXvid };

int32_t readLayer(CBitReader& r, VolInfo& out, LayerRead how) {
  r.skip(32);
  r.skip(1);  // random_accessible_vol
  // The read comes first in the condition so that both modes consume the eight bits.
  if (!knownObjectType(r.read(8)) && how == LayerRead::kProbe) return kVolNotFound;
  uint32_t verid = 1;
  if (r.read(1)) {
    verid = r.read(4);
    r.skip(3);
  }
  if (r.read(4) == 15) r.skip(16);  // extended pixel aspect ratio
  if (r.read(1)) {                  // vol_control_parameters
    r.skip(3);
    if (r.read(1)) r.skip(kVbvParameterBits);
  }
  const uint32_t shape = r.read(2);
  if (shape == kShapeGrayscale && verid != 1) r.skip(4);
  r.skip(1);
  const uint32_t resolution = r.read(16);
  out.timeIncrementResolution = int32_t(resolution);
  // Width of a time increment, which runs from 0 to resolution - 1: 25 gives 24, so 5 bits; 1
  // gives 0, raised to 1 bit. The test for 0 avoids an unsigned wrap to 32 bits.
  int bits = 0;
  for (uint32_t v = resolution > 0 ? resolution - 1 : 0; v != 0; v >>= 1) ++bits;
  if (bits < 1) bits = 1;
  r.skip(1);
  if (r.read(1)) r.skip(size_t(bits));  // fixed_vop_rate
  // A binary-only layer is left without a size being read, so the probe goes on to the next
  // header.
  if (shape == kShapeBinaryOnly) {
    if (verid != 1 && r.show(1)) return kVolNotFound;
    r.skip(1);
    return kGoOn;
  }
  if (shape != kShapeRectangular) return kVolNotFound;
  r.skip(1);
  out.width = int32_t(r.read(13));
  r.skip(1);
  out.height = int32_t(r.read(13));
  if (how == LayerRead::kAsXvid) return kVolFound;
  return r.overrun() ? kVolNotFound : kVolFound;
}

}  // namespace

int32_t probeMpeg4Vol(const uint8_t* data, size_t length, VolInfo& out) {
  if (data == nullptr) return kVolNotFound;
  CBitReader r({data, length});
  while (r.consumedBytes() < length && !r.overrun()) {
    // The header read before may have ended inside a byte, and start codes are byte-aligned.
    r.alignToByte();
    const uint32_t code = r.show(32);
    if ((code >> 8) != 1) {
      r.skip(32);
      continue;
    }
    const uint8_t id = uint8_t(code);
    if (id == 0xB0) {
      r.skip(40);
    } else if (id == 0xB5) {
      r.skip(32);
      if (r.read(1)) r.skip(7);
      if (r.read(4) != 1) return kVolNotFound;
      if (r.read(1)) {
        r.skip(4);
        if (r.read(1)) r.skip(24);
      }
    } else if (id == 0xB3) {
      r.skip(52);
    } else if (id == 0xB2) {
      r.skip(48);
    } else if (id == 0xB6) {
      // Picture data begins here with no usable layer before it, so the search ends.
      return kVolNotFound;
    } else if (id >= 0x20 && id <= 0x2F) {
      const int32_t result = readLayer(r, out, LayerRead::kProbe);
      if (result != kGoOn) return result;
    } else {
      r.skip(32);  // the start code alone: 0xB1 (sequence end), video object starts 0x00-0x1F, any other
    }
  }
  return kVolNotFound;
}

int32_t readMpeg4LayerSize(const uint8_t* data, size_t length, VolInfo& out) {
  if (data == nullptr || length < 4 || data[0] != 0 || data[1] != 0 || data[2] != 1 || (data[3] & 0xF0) != 0x20)
    return kVolNotFound;
  CBitReader r({data, length});
  // Read into a local, so that a failure leaves the caller's out unchanged.
  VolInfo layer;
  if (readLayer(r, layer, LayerRead::kAsXvid) != kVolFound) return kVolNotFound;
  out = layer;
  return kVolFound;
}

}  // namespace rv
