// Each frame parser on its own. Input: parser selector, block-size bytes, then the stream.
// Blocks are exact-size heap copies, and every frame handed out is read whole from an
// exact-size copy of its bytes, so an overrun shows under ASan, and must lie inside its
// record (header and total length).

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/frame_check.h"
#include "player/asf_parser.h"
#include "player/legacy_frame_parser.h"
#include "player/mpeg4_parser.h"
#include "player/priv_frame_parser.h"
#include "player/ps_parser.h"
#include "player/vlav_parser.h"
#include "player/vlpt_parser.h"

namespace {

std::vector<uint8_t>& holding() {
  static std::vector<uint8_t> h(rv::CFrameParser::kHoldingBytes);
  return h;
}

std::unique_ptr<rv::CFrameParser> make(uint8_t which, uint8_t arg) {
  switch (which % 9) {
    case 0:
      return std::make_unique<rv::CPrivFrameParser>(holding());
    case 1:
      return std::make_unique<rv::CLegacyFrameParser>(holding());
    case 2:
      return std::make_unique<rv::CVLPTParser>(holding());
    case 3:
      return std::make_unique<rv::CVLAVParser>(holding());
    case 4:
      return std::make_unique<rv::CMpeg4Parser>(holding(), rv::CMpeg4Parser::kModeStream, nullptr);
    case 5: {
      rv::FramePacket t{};
      t.width = 352;
      t.height = 288;
      t.sampleRate = 8000;
      t.bitsPerSample = 16;
      return std::make_unique<rv::CMpeg4Parser>(holding(), rv::CMpeg4Parser::kModeAvi, &t);
    }
    case 6:
      return std::make_unique<rv::CPsParser>(holding());
    case 7:
      // The argument's low seven bits give the packet size in 16-byte steps, its top bit
      // the video stream (1 or 2).
      return std::make_unique<rv::CAsfParser>(holding(), (arg & 0x7Fu) * 16u, 1u + (arg >> 7));
    default:
      return std::make_unique<rv::CMpeg4Parser>(holding(), rv::CMpeg4Parser::kModeLegacy, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  auto parser = make(data[0], data[1]);
  const size_t block = 1 + (size_t(data[2]) << 8 | data[3]);
  data += 4;
  size -= 4;
  for (size_t at = 0; at < size; at += block) {
    const size_t n = std::min(block, size - at);
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
    std::memcpy(copy.get(), data + at, n);
    (void)parser->inputData(copy.get(), n);
    while (const rv::FramePacket* f = parser->getNextFrame()) fuzzcheck::checkFrame(*f);
    // The block goes now: frames handed out must not be read after the next input.
  }
  (void)parser->reset(0);
  return 0;
}
