#pragma once
// What the login-protocol codec hands its owner: called in arrival order, on the thread that
// feeds the bytes. The body is valid only during the call.

#include <cstdint>
#include <span>

namespace rv {

class IPlatformSink {
 public:
  virtual ~IPlatformSink() = default;
  // The result word of a reply of `command` (3 or 4).
  virtual void onResult(int32_t command, int32_t result) = 0;
  // The body of a reply of `command` (1, 2 or 3), not yet checked against record sizes.
  virtual void onData(int32_t command, std::span<const uint8_t> body) = 0;
};

}  // namespace rv
