#include "platform/socket_library.h"

#include <csignal>

namespace rv::platform {

bool socketLibraryStartup() {
  // A peer that closes while we write must give EPIPE, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

void socketLibraryCleanup() {}

}  // namespace rv::platform
