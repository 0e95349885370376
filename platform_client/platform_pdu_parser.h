#pragma once
// Dispatches one whole login-protocol message to a sink by its command word.
// Stateless apart from the sink, which it does not own.

#include <cstdint>
#include <span>

#include "platform_client/platform_sink.h"

namespace rv {

enum class DispatchResult {
  kDispatched,  // handed to the sink
  kIgnored,     // well framed, but nothing the client reads (heartbeat reply, unknown command)
  kBadFrame,    // 22 bytes or less, or no trailer: nothing dispatched
};

class CPlatformPduParser {
 public:
  explicit CPlatformPduParser(IPlatformSink* sink) : sink_(sink) {}

  // Commands 1 and 2: onData; 3: onData then onResult; 4: onResult; others ignored.
  [[nodiscard]] DispatchResult dispatch(std::span<const uint8_t> message);

 private:
  IPlatformSink* sink_;
};

}  // namespace rv
