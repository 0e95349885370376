#pragma once
// A response message: protocol, three-digit status and reason phrase.

#include <cstdint>
#include <string_view>

#include "foundation/pdu.h"

namespace rv {

class CPDUResponse : public CPDU {
 public:
  CPDUResponse();

  int32_t status() const { return status_; }
  void setStatus(int32_t status) { status_ = status; }
  std::string_view reason() const { return reason_; }
  // False when the reason was cut to kMaxReasonChars.
  bool setReason(std::string_view reason);

 protected:
  // "HTTP", "SIP" or "RTSP" at the start sets the protocol; the status must be three
  // digits (else kBadStatus); the reason is the rest of the line behind the second space.
  [[nodiscard]] int32_t parseStartLine(const char* head) override;
  // "<version> <status> <reason>\r\n" by the protocol, then the header lines; another
  // protocol value writes no start line.
  bool buildStartLine() override;

 private:
  int32_t status_ = 200;
  char reason_[kMaxReasonChars + 1] = "OK";
};

}  // namespace rv
