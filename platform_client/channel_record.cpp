/*
 * Unpacks one channel record from fixed offsets; the name field ends at byte 72 (4 + 68), where
 * the stream parameters begin.
 */
#include "platform_client/channel_record.h"

#include "foundation/byte_reader.h"
#include "platform_client/platform_pdu.h"

namespace rv {

ChannelRecord ChannelRecord::decode(std::span<const uint8_t, kBytes> in) {
  ChannelRecord c;
  c.channelNumber = static_cast<int32_t>(le32(in, 0));
  c.channelName = readFieldText(in.subspan(kNameOffset, kNameBytes));
  c.streamParams = StreamParams::decode(in.subspan<kStreamParamsOffset, StreamParams::kBytes>());
  return c;
}

}  // namespace rv
