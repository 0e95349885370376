// Detection over arbitrary blocks: the input is split into blocks whose sizes come from
// its first bytes, fed through a stream parser in detection mode, and every frame handed
// out is read whole from an exact-size copy and must lie inside its record.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/frame_check.h"
#include "player/stream_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t block = 16 + (size_t(data[0]) << 8 | data[1]) % 8192;
  data += 2;
  size -= 2;
  // A fresh parser per input keeps runs reproducible; the holding buffer is large, so
  // construction is the main cost and worth it.
  auto parser = std::make_unique<rv::CStreamParser>();
  for (size_t at = 0; at < size; at += block) {
    std::vector<uint8_t> copy(data + at, data + at + std::min(block, size - at));
    (void)parser->feed(copy.data(), copy.size());
    while (const rv::FramePacket* f = parser->nextFrame()) fuzzcheck::checkFrame(*f);
  }
  return 0;
}
