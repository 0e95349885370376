#include "cmdproto/create_pdu_from_stream.h"

#include <memory>
#include <string_view>

#include "cmdproto/cmd_message.h"
#include "cmdproto/operation_table.h"
#include "cmdproto/ops/media_service_ops.h"
#include "foundation/text_util.h"

namespace rv {
namespace {

constexpr size_t kHeadCopyBytes = 1024;  // the working copy keeps at most 1,023 characters

// The name behind "operation=" up to the next "&"; empty when there is none.
std::string_view operationNameIn(std::string_view head) {
  constexpr std::string_view kKey = "operation=";
  const size_t at = head.find(kKey);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = head.substr(at + kKey.size());
  const size_t amp = rest.find('&');
  if (amp == std::string_view::npos) return {};
  return rest.substr(0, amp);
}

std::unique_ptr<CCmdMessage> makeFallback(bool response) {
  return response ? createInvalidOperationResponse() : createInvalidOperationRequest();
}

std::unique_ptr<CCmdMessage> makeMessage(std::string_view name, bool response) {
  if (!name.empty()) {
    if (const OperationEntry* e = findOperationByName(name)) {
      const CmdMessageFactory factory = response ? e->createResponse : e->createRequest;
      if (factory) {
        if (std::unique_ptr<CCmdMessage> m{factory()}) return m;
      }
    }
  }
  return makeFallback(response);
}

}  // namespace

std::unique_ptr<CCmdMessage> createPDUFromStream(const char* bytes, int32_t length, int32_t& consumed) {
  if (!bytes || length <= 0) return nullptr;
  const std::string_view received(bytes, static_cast<size_t>(length));
  const size_t end = received.find("\r\n\r\n");
  if (end == std::string_view::npos || end == 0) return nullptr;
  std::string_view head = received.substr(0, end + 4);
  if (head.size() > kHeadCopyBytes - 1) head = head.substr(0, kHeadCopyBytes - 1);
  const size_t nul = head.find('\0');
  if (nul != std::string_view::npos) head = head.substr(0, nul);
  head = trimmed(head);

  bool response = false;
  if (head.starts_with("HTTP")) {
    response = true;
  } else if (!head.starts_with("GET") && !head.starts_with("POST")) {
    return nullptr;
  }

  std::unique_ptr<CCmdMessage> message = makeMessage(operationNameIn(head), response);
  if (!message) return nullptr;
  const int32_t result = message->decode(bytes, length);
  consumed = result;
  if (result > 0) return message;
  if (message->classOperation() == kOpInvalidOperation) return nullptr;

  // The class could not read the body. When the whole message is there, hand it on as
  // invalidOperation so the link moves past it; a body still arriving keeps its result.
  std::unique_ptr<CCmdMessage> fallback = makeFallback(response);
  if (!fallback) return nullptr;
  const int32_t fallbackResult = fallback->decode(bytes, length);
  if (fallbackResult > 0) {
    consumed = fallbackResult;
    return fallback;
  }
  return nullptr;
}

}  // namespace rv
