// The command-message factory over arbitrary bytes. Checks, besides memory safety: bytes
// consumed never exceed bytes given, and a message's operation is its class's.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "cmdproto/cmd_message.h"
#include "cmdproto/create_pdu_from_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;
  std::vector<char> bytes(data, data + size);
  bytes.push_back('\0');  // callers keep their receive buffers terminated
  const int32_t length = static_cast<int32_t>(size);
  int32_t consumed = 0;
  std::unique_ptr<rv::CCmdMessage> m(rv::createPDUFromStream(bytes.data(), length, consumed));
  if (m) {
    if (consumed <= 0 || consumed > length) std::abort();
    if (m->operation != m->classOperation()) std::abort();
    // A decoded message encodes without reading beyond what it holds.
    (void)m->encode();
  } else if (consumed > 0) {
    std::abort();
  }
  return 0;
}
