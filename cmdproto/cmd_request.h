#pragma once
// A command message that travels as an HTTP request: POST (GET for the few operations that
// read) to "http://<serverAddress>:<serverPort>/<operation>", with a form body.

#include <cstdint>
#include <string_view>

#include "cmdproto/cmd_message.h"
#include "foundation/pdu.h"

namespace rv {

class CCmdRequest : public CCmdMessage, public CPDURequest {
 public:
  // The message's own count; the text-protocol part's count is not used.
  using CCmdMessage::AddRef;
  using CCmdMessage::output;
  using CCmdMessage::refCount;
  using CCmdMessage::Release;

  int32_t getKind() const override { return static_cast<int32_t>(CmdKind::kRequest); }
  [[nodiscard]] int32_t encode() override { return encodeDeclared(); }
  CPDU& pdu() override { return *this; }

  char serverAddress[20] = {};
  int32_t serverPort = 0;

 protected:
  explicit CCmdRequest(int32_t operationId);
  int32_t decodeMessage(const char* bytes, int32_t length) override { return decodeDeclared(bytes, length); }
  int32_t setUri(std::string_view suffix) override;
  // The envelope line rides in the text-protocol message's own hooks.
  int32_t parseExtraHeader(std::string_view line) override { return parseAsynchHeader(line); }
  int32_t buildExtraHeaders() override;
};

}  // namespace rv
