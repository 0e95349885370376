#pragma once
// A wake-up a waiting thread can poll on beside its socket (an eventfd): set by one thread,
// seen by the other's tcpWaitReadable as kWoken until cleared.

#include <cstdint>

namespace rv::platform {

class TcpWakeup {
 public:
  TcpWakeup();
  ~TcpWakeup();
  TcpWakeup(const TcpWakeup&) = delete;
  TcpWakeup& operator=(const TcpWakeup&) = delete;

  bool valid() const { return fd_ >= 0; }
  int32_t fd() const { return fd_; }
  void set();
  void clear();

 private:
  int32_t fd_ = -1;
};

}  // namespace rv::platform
