#pragma once
// A request message: method, request URI and the protocol the method implies.

#include <cstdint>

#include "foundation/pdu.h"

namespace rv {

class CPDURequest : public CPDU {
 public:
  CPDURequest() : CPDU(PDUKind::kRequest) {}

 protected:
  // First word by the method table (an unknown one gives kUnknownMethod); the URI is the
  // second space-separated field.
  [[nodiscard]] int32_t parseStartLine(const char* head) override;
  // "<METHOD> <uri> <version>\r\n" by the method table, then the header lines; methods
  // without a start line of their own write none.
  bool buildStartLine() override;
};

}  // namespace rv
