/*
 * Converts a channel's 32-byte settings record into a struct, and the struct into the query text
 * of a stream request; a separate helper builds the channel's key.
 */
#include "platform_client/stream_params.h"

#include <cstdio>

#include "foundation/byte_reader.h"
#include "platform_client/platform_pdu.h"

namespace rv {

StreamParams StreamParams::decode(std::span<const uint8_t, kBytes> in) {
  // The cast keeps the sign of the four bytes: FF FF FF FF decodes to -1 and streamQuery prints it
  // as -1.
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

std::string streamQuery(const StreamParams& p) {
  // Eight numbers of at most 11 characters each and their keys fit with room to spare.
  char query[256] = {};
  std::snprintf(query, sizeof query,
                "?TC_bTCode=%d&TC_StreamType=%d&TC_ECBitRate=%d&TC_ECWidth=%d&TC_ECHeight=%d&TC_ECFRate=%d"
                "&TC_ECKeyInter=%d&TC_ECQuality=%d",
                static_cast<int>(p.TC_bTCode), p.TC_StreamType, p.TC_ECBitRate, p.TC_ECWidth, p.TC_ECHeight,
                p.TC_ECFRate, p.TC_ECKeyInter, p.TC_ECQuality);
  // The string ends at the terminating zero, not at the array's 256 bytes.
  return query;
}

std::string channelKey(std::string_view cameraIdBase, int32_t channelNumber) {
  std::string key(cameraIdBase);
  key += '$';
  // Base "cam" and channel 3 give "cam$3".
  key += std::to_string(channelNumber);
  return key;
}

}  // namespace rv
