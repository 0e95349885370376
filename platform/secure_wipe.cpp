/*
 * Overwrites memory through libsodium; null or zero length does nothing.
 */
#include "platform/secure_wipe.h"

#include <sodium.h>

namespace rv::platform {

void secureWipe(void* data, size_t bytes) {
  if (data != nullptr && bytes != 0) sodium_memzero(data, bytes);
}

}  // namespace rv::platform
