// Message parsing then writing over arbitrary bytes: every parse entry, then the written
// form, which must stay inside the output buffer and parse back as a whole head.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/pdu.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void writeAndReparse(rv::CPDU& m) {
  const char* out = m.serialize();
  if (out == nullptr) {
    check(m.getOutputLength() == 0);
    return;
  }
  const int32_t n = m.getOutputLength();
  check(n > 0 && n < rv::CPDU::kOutputBytes);
  std::string written(out, static_cast<size_t>(n));
  // Methods and protocols without a start line of their own write none; such output is
  // no message to read back.
  if (!rv::isPDUStart(written)) return;
  rv::PDUHeadInfo info;
  check(rv::scanPDUHead(written.c_str(), n, info) == rv::pdu_result::kOk);
  // The written Content-Length is exactly the body bytes behind the head.
  check(info.headLength + info.contentLength == n);
  int32_t consumed = 0;
  std::unique_ptr<rv::CPDU> back(rv::createPDU(written.c_str(), n, consumed, true));
  if (back) check(consumed == n && back->getBodyLength() == m.contentLength());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);  // NUL behind, as callers keep it
  const auto length = static_cast<int32_t>(size);

  for (bool whole : {false, true}) {
    int32_t consumed = 0x7fffffff;
    int64_t messageLength = -1;
    std::unique_ptr<rv::CPDU> m(rv::createPDU(bytes.c_str(), length, consumed, whole, &messageLength));
    if (m) {
      check(consumed > 0 && consumed <= length);
      check(m->getBodyLength() >= 0 && m->getBodyLength() <= rv::CPDU::kMaxBodyBytes);
      check(messageLength >= m->headLength());
      writeAndReparse(*m);
    } else {
      check(consumed == 0x7fffffff || consumed <= length);
    }
  }

  rv::CPDURequest request;
  int32_t r = request.parse(bytes.c_str(), length);
  check(r <= length);
  if (r > 0) writeAndReparse(request);
  rv::CPDUResponse response;
  r = response.parse(bytes.c_str(), length);
  check(r <= length);
  if (r > 0) writeAndReparse(response);

  rv::PDUHeadInfo info;
  if (rv::scanPDUHead(bytes.c_str(), length, info) == rv::pdu_result::kOk) {
    check(info.headLength > 0 && info.headLength <= length && info.contentLength >= 0);
  }
  (void)rv::isPDUStart(bytes);
  return 0;
}
