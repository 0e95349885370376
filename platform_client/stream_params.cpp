#include "platform_client/stream_params.h"

#include "foundation/byte_reader.h"
#include "platform_client/platform_pdu.h"

namespace rv {

StreamParams StreamParams::decode(std::span<const uint8_t, kBytes> in) {
  auto i32 = [&](size_t offset) { return static_cast<int32_t>(le32(in, offset)); };
  StreamParams p;
  p.TC_bTCode = in[0];
  p.TC_StreamType = i32(4);
  p.TC_ECBitRate = i32(8);
  p.TC_ECWidth = i32(12);
  p.TC_ECHeight = i32(16);
  p.TC_ECFRate = i32(20);
  p.TC_ECKeyInter = i32(24);
  p.TC_ECQuality = i32(28);
  return p;
}

}  // namespace rv
