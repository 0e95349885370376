#pragma once
// A command message that travels as an HTTP response with an XML body; the HTTP status of
// the text-protocol part is the response's status (200 "OK" when made).

#include <cstdint>

#include "cmdproto/cmd_message.h"
#include "foundation/pdu.h"

namespace rv {

class CCmdResponse : public CCmdMessage, public CPDUResponse {
 public:
  // The message's own count; the text-protocol part's count is not used.
  using CCmdMessage::AddRef;
  using CCmdMessage::output;
  using CCmdMessage::refCount;
  using CCmdMessage::Release;

  int32_t getKind() const override { return static_cast<int32_t>(CmdKind::kResponse); }
  [[nodiscard]] int32_t encode() override { return encodeDeclared(); }
  CPDU& pdu() override { return *this; }

 protected:
  explicit CCmdResponse(int32_t operationId) : CCmdMessage(operationId) {}
  int32_t decodeMessage(const char* bytes, int32_t length) override { return decodeDeclared(bytes, length); }
  int32_t parseExtraHeader(std::string_view line) override { return parseAsynchHeader(line); }
  int32_t buildExtraHeaders() override;
};

}  // namespace rv
