#pragma once
// Wiping a secret (a password, a key) out of memory before the memory goes. A plain memset
// of a buffer that is not read again is removed by the optimiser; this one is not.

#include <cstddef>

namespace rv::platform {

void secureWipe(void* data, size_t bytes);

}  // namespace rv::platform
