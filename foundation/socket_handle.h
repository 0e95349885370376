#pragma once
// One owner for one socket descriptor: the descriptor is closed when the handle goes, is
// reset or is given another one. Moving hands the descriptor over. Not thread-safe; the
// owning object's lock guards it.

#include <cstdint>
#include <utility>

#include "platform/net_socket.h"

namespace rv {

class SocketHandle {
 public:
  SocketHandle() = default;
  explicit SocketHandle(platform::NetSocket s) : s_(s) {}
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;
  SocketHandle(SocketHandle&& o) noexcept : s_(o.release()) {}
  SocketHandle& operator=(SocketHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~SocketHandle() { reset(); }

  platform::NetSocket get() const { return s_; }
  explicit operator bool() const { return s_ >= 0; }

  // Gives the descriptor up without closing it.
  platform::NetSocket release() { return std::exchange(s_, platform::kNoNetSocket); }
  // Closes the held descriptor, if any, and holds s.
  void reset(platform::NetSocket s = platform::kNoNetSocket) {
    const platform::NetSocket old = std::exchange(s_, s);
    if (old >= 0) (void)platform::netClose(old);
  }

 private:
  platform::NetSocket s_ = platform::kNoNetSocket;
};

}  // namespace rv
