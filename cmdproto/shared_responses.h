/*
 * Plain value holders for response bodies: the operation id goes to the base class, so one class
 * can serve several operations, and messageLayout() supplies the description of its body. The
 * value fields are public and start at zero, which is also what remains when a decode meets a
 * missing optional element.
 */
#pragma once
// Response classes whose body several operations share (see shared_requests.h).

#include <cstdint>

#include "cmdproto/cmd_response.h"
#include "cmdproto/field_layout.h"

namespace rv {

// Body: the element "useless".
class CStatusResponse : public CCmdResponse {
 public:
  explicit CStatusResponse(int32_t operationId) : CCmdResponse(operationId) {}
  const MessageLayout* messageLayout() const override;
};

// Opaque body, filled and read by the caller.
class CRawResponse : public CCmdResponse {
 public:
  explicit CRawResponse(int32_t operationId) : CCmdResponse(operationId) {}
  const MessageLayout* messageLayout() const override;
};

class CSessionResponse : public CCmdResponse {
 public:
  explicit CSessionResponse(int32_t operationId) : CCmdResponse(operationId) {}
  const MessageLayout* messageLayout() const override;
  uint32_t session = 0;
};

class CPtzControlResponse : public CCmdResponse {
 public:
  explicit CPtzControlResponse(int32_t operationId) : CCmdResponse(operationId) {}
  const MessageLayout* messageLayout() const override;
  // Text to be encoded needs its terminator inside the array, so 63 characters at most.
  char clientname[64] = {};
  uint8_t level = 0;
};

// Written session, prot, url, token; read token, url, prot, session (all required).
class CPlaybackResponse : public CCmdResponse {
 public:
  explicit CPlaybackResponse(int32_t operationId) : CCmdResponse(operationId) {}
  // Reading stops at the first missing element: without prot, token and url are already
  // overwritten while session keeps its old value.
  const MessageLayout* messageLayout() const override;
  char url[256] = {};
  uint32_t session = 0;
  uint8_t prot = 0;
  uint32_t token = 0;
};

class CDevSettingResponse : public CCmdResponse {
 public:
  explicit CDevSettingResponse(int32_t operationId) : CCmdResponse(operationId) {}
  const MessageLayout* messageLayout() const override;
  uint8_t rate = 0;
  uint8_t quality = 0;
  uint8_t size = 0;
  uint8_t stream = 0;
};

class CGetConfigResponse : public CCmdResponse {
 public:
  explicit CGetConfigResponse(int32_t operationId) : CCmdResponse(operationId) {}
  const MessageLayout* messageLayout() const override;
  // Holds 2047 characters and the terminator, but escaping can lengthen them in an XML body: 2047
  // "<" characters become 8188.
  char stream[2048] = {};
};

}  // namespace rv
