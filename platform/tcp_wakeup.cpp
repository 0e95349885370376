/*
 * Keeps one eventfd counter that stays readable from the first set until clear reads it back to
 * zero.
 */
#include "platform/tcp_wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace rv::platform {

TcpWakeup::TcpWakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TcpWakeup::~TcpWakeup() {
  if (fd_ >= 0) ::close(fd_);
}

void TcpWakeup::set() {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// One read takes the whole count, however many sets came before; with nothing set it fails with
// EAGAIN, which ends the loop.
void TcpWakeup::clear() {
  if (fd_ < 0) return;
  uint64_t value = 0;
  while (::read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

}  // namespace rv::platform
