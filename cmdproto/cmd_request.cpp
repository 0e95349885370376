#include "cmdproto/cmd_request.h"

#include <cstdio>

#include "cmdproto/field_codec.h"
#include "cmdproto/operation_table.h"

namespace rv {
namespace {

// The operations that read from a service are fetched with GET; all others are POSTed.
bool usesGet(int32_t operationId) {
  return operationId == kOpGetMTSConfig || operationId == kOpGetSSConfig || operationId == kOpCuGetFile ||
         operationId == kOpCuGetUserGroups;
}

}  // namespace

CCmdRequest::CCmdRequest(int32_t operationId) : CCmdMessage(operationId) {
  setMethod(usesGet(operationId) ? PDUMethod::kGet : PDUMethod::kPost);
}

int32_t CCmdRequest::setUri(std::string_view suffix) {
  const int32_t addressLen = fieldTextLength(serverAddress, sizeof serverAddress);
  if (addressLen < 0) return cmd_result::kFailed;
  char uri[CPDU::kMaxUriChars + 2];
  const int n = std::snprintf(uri, sizeof uri, "http://%s:%d/%s%.*s", serverAddress, serverPort,
                              operationName(operation), static_cast<int>(suffix.size()), suffix.data());
  // A URI cut to the field would name another resource; refuse it instead.
  if (n < 0 || n > CPDU::kMaxUriChars) return cmd_result::kFailed;
  return setRequestUri(std::string_view(uri, static_cast<size_t>(n))) ? cmd_result::kOk : cmd_result::kFailed;
}

int32_t CCmdRequest::buildExtraHeaders() {
  std::string line;
  buildAsynchHeader(line);
  return appendOutput(line) ? 0 : -1;
}

}  // namespace rv
