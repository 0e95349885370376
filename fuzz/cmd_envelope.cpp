// The envelope line alone: reading arbitrary text, then writing what was read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cmdproto/ops/media_service_ops.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The message parser hands over lines of at most 255 characters; longer ones test more.
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  rv::CLoginSvrRequest m;
  (void)m.parseAsynchHeader(line);
  if (m.version[sizeof m.version - 1] != '\0') std::abort();
  if (m.unit < 0 || m.unit > 7) std::abort();
  std::string out;
  (void)m.buildAsynchHeader(out);
  if (out.size() > 192 || out.compare(0, 11, "CFL_Asynch:") != 0) std::abort();
  rv::CLoginSvrRequest back;
  if (back.parseAsynchHeader(out.substr(0, out.size() - 2)) != 0) std::abort();
  if (back.session != m.session || back.sequence != m.sequence || back.id != m.id || back.unit != m.unit) std::abort();
  return 0;
}
