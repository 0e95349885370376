#pragma once
// Settings of a platform agent that tests shorten.

#include <cstdint>

namespace rv {

struct PlatformAgentOptions {
  // How long connecting one link may block the agent's thread.
  int32_t connectTimeoutSeconds = 3;
  // Requests queued on one link before further sends are refused (result 5).
  int32_t maxLinkQueue = 256;
  // How long a camera command sent as a request waits for the platform's answer.
  uint32_t commandAnswerMs = 3000;
  // The idle pause when no wake-up descriptor could be made (a post still ends it early);
  // with one, the agent blocks until something happens.
  uint32_t idleMs = 10;
};

}  // namespace rv
