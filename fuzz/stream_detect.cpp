// Detection over arbitrary blocks: the input is split into blocks whose sizes come from
// its first bytes, fed through a stream parser in detection mode, and every frame handed
// out is read whole from an exact-size copy.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "player/stream_parser.h"

namespace {

void readWhole(const rv::FramePacket& f) {
  if (f.totalLength > 0 && f.header != nullptr) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size_t(f.totalLength)]);
    std::memcpy(copy.get(), f.header, size_t(f.totalLength));
  }
  if (f.payloadLength > 0 && f.payload != nullptr) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size_t(f.payloadLength)]);
    std::memcpy(copy.get(), f.payload, size_t(f.payloadLength));
    volatile uint8_t sink = copy[size_t(f.payloadLength) - 1];
    (void)sink;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t block = 16 + (size_t(data[0]) << 8 | data[1]) % 8192;
  data += 2;
  size -= 2;
  static rv::CStreamParser* parser = nullptr;
  // A fresh parser per input keeps runs reproducible; the holding buffer is large, so
  // construction is the main cost and worth it.
  delete parser;
  parser = new rv::CStreamParser();
  for (size_t at = 0; at < size; at += block) {
    std::vector<uint8_t> copy(data + at, data + at + std::min(block, size - at));
    (void)parser->feed(copy.data(), copy.size());
    while (const rv::FramePacket* f = parser->nextFrame()) readWhole(*f);
  }
  return 0;
}
