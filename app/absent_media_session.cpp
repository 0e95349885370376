/*
 * Logs the address and port a video request asked for, then reports the connect as failed with -1.
 */
#include "app/absent_media_session.h"

#include "platform/debug_log.h"

namespace rv {

int32_t CAbsentMediaSession::connectService(const std::string& address, uint16_t port) {
  platform::debugPrint("media: no media session in this build; %s:%u not connected", address.c_str(),
                       static_cast<unsigned>(port));
  return -1;
}

}  // namespace rv
