/*
 * Adds the envelope line to a response's output, giving -1 if refused.
 */
#include "cmdproto/cmd_response.h"

#include <string>

namespace rv {

int32_t CCmdResponse::buildExtraHeaders() {
  std::string line;
  buildAsynchHeader(line);
  return appendOutput(line) ? 0 : -1;
}

}  // namespace rv
