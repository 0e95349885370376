// The command-channel client's receive path over arbitrary bytes in arbitrary chunks: the
// first byte seeds the chunk sizes. Nothing is waiting, so every response is looked up and
// dropped; the framing, the message factory and the lookup must hold on any input.
#include <cstddef>
#include <cstdint>

#include "media/cmd_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto* client = new rv::CCmdClient();
  uint32_t seed = data[0];
  size_t at = 1;
  while (at < size) {
    seed = seed * 1103515245u + 12345u;
    size_t chunk = 1 + (seed >> 16) % 512;
    if (chunk > size - at) chunk = size - at;
    client->onData(0, 0, data + at, static_cast<int32_t>(chunk));
    at += chunk;
  }
  client->onClose(0, 0);
  delete client;
  return 0;
}
