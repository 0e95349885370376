/*
 * Routes one framed message to the sink: the trailer is checked first, then the command word picks
 * the callbacks, which run before dispatch returns.
 */
#include "platform_client/platform_pdu_parser.h"

#include "platform_client/platform_pdu.h"

namespace rv {

DispatchResult CPlatformPduParser::dispatch(std::span<const uint8_t> message) {
  if (!checkPduTrailer(message)) return DispatchResult::kBadFrame;
  const PlatformPduHeader h = readPduHeader(message);
  // Cannot underflow: the trailer check has already refused messages under 23 bytes. A 23-byte
  // message gives an empty body.
  const auto body = message.subspan(kPduHeaderBytes, message.size() - kPduEmptyBytes);
  switch (static_cast<PlatformCommand>(h.command)) {
    case PlatformCommand::kDeviceList:
    case PlatformCommand::kChannels:
      sink_->onData(h.command, body);
      return DispatchResult::kDispatched;
    case PlatformCommand::kServiceAddresses:
      sink_->onData(h.command, body);
      sink_->onResult(h.command, h.result);
      return DispatchResult::kDispatched;
    case PlatformCommand::kLogin:
      sink_->onResult(h.command, h.result);
      return DispatchResult::kDispatched;
    default:
      return DispatchResult::kIgnored;
  }
}

}  // namespace rv
