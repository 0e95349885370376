/*
 * Declares request and response types that pair up under one operation id. A type with a body of
 * its own holds it in plain public members and overrides messageLayout() to describe them; the
 * rest reuse a shared body class under a different id. The sender fills the members before
 * encoding, and the receiver reads them after a successful decode. dnsNotify's request departs
 * from this by coding its binary body itself.
 */
#pragma once
// Operations 0 to 13 and 93: the fallback invalidOperation; login, logout and heartbeat of
// a service; attaching, deleting, suspending and resuming cameras and clients of the media
// service; its configuration; and the address notice dnsNotify.

#include <cstdint>

#include "cmdproto/ops/operation_class.h"
#include "cmdproto/shared_requests.h"
#include "cmdproto/shared_responses.h"

namespace rv {

// Made for a message whose operation the table lacks, so that its bytes are consumed whole.
// The request has no body; the response's body is not interpreted.
class CInvalidOperationRequest final : public CCmdRequest {
 public:
  CInvalidOperationRequest() : CCmdRequest(kOpInvalidOperation) {}
  const MessageLayout* messageLayout() const override;
};

// Kept apart from the request because its layout accepts a body, whereas the request's has none.
class CInvalidOperationResponse final : public CCmdResponse {
 public:
  CInvalidOperationResponse() : CCmdResponse(kOpInvalidOperation) {}
  const MessageLayout* messageLayout() const override;
};

// Login and logout share one request class and differ in operation id; only the login response has
// fields of its own.
RV_CMD_SHARED_CLASS(CLoginSvrRequest, CNoParamRequest, kOpLoginSvr)

class CLoginSvrResponse final : public CCmdResponse {
 public:
  CLoginSvrResponse() : CCmdResponse(kOpLoginSvr) {}
  const MessageLayout* messageLayout() const override;
  uint32_t sessionkey = 0;
  uint32_t heartbeat = 0;
};

RV_CMD_SHARED_CLASS(CLogoutSvrRequest, CNoParamRequest, kOpLogoutSvr)
RV_CMD_SHARED_CLASS(CLogoutSvrResponse, CStatusResponse, kOpLogoutSvr)

class CHeartbeatRequest final : public CCmdRequest {
 public:
  CHeartbeatRequest() : CCmdRequest(kOpHeartbeat) {}
  const MessageLayout* messageLayout() const override;
  // Members start at 0, so one the caller leaves unset is still in a defined state when encoded.
  uint32_t expires = 0;
  uint32_t capability = 0;
  uint32_t session = 0;
  uint32_t count = 0;
};

// Has an `expires` of its own, separate from the request's; nothing here copies one to the other.
class CHeartbeatResponse final : public CCmdResponse {
 public:
  CHeartbeatResponse() : CCmdResponse(kOpHeartbeat) {}
  const MessageLayout* messageLayout() const override;
  uint32_t expires = 0;
  uint32_t time = 0;
};

// `username` and `userpsw` are the device's login as the caller supplies it.
class CAddCameraRequest final : public CCmdRequest {
 public:
  CAddCameraRequest() : CCmdRequest(kOpAddCamera) {}
  const MessageLayout* messageLayout() const override;
  // Room for 31 characters and the terminating zero; it starts out as an empty string.
  char cameraid[32] = {};
  uint32_t devtype = 0;
  char devip[16] = {};
  // 16 bits cover the whole port range, 0 to 65535.
  uint16_t devport = 0;
  char username[64] = {};
  char userpsw[64] = {};
  uint32_t streamtype = 0;
  uint32_t prot = 0;
  uint32_t keyframe = 0;
  char url[256] = {};
  uint32_t token = 0;
};

// `url`: the stream URL, a primary and a secondary URL joined by '|'.
class CAddCameraResponse final : public CCmdResponse {
 public:
  CAddCameraResponse() : CCmdResponse(kOpAddCamera) {}
  const MessageLayout* messageLayout() const override;
  // Both URLs share this buffer: with the '|' and the terminating zero taken off, 254 characters
  // remain for the two together.
  char url[256] = {};
  // The addClient request has a field of the same name and type, which ties a client to a camera
  // session, so a camera is added before its clients.
  uint32_t cameraSessionId = 0;
};

// Deleting, suspending and resuming a camera share one request body; the operation id alone tells
// them apart.
RV_CMD_SHARED_CLASS(CDeleteCameraRequest, CCameraSessionRequest, kOpDeleteCamera)
RV_CMD_SHARED_CLASS(CDeleteCameraResponse, CStatusResponse, kOpDeleteCamera)
RV_CMD_SHARED_CLASS(CSuspendCameraRequest, CCameraSessionRequest, kOpSuspendCamera)
RV_CMD_SHARED_CLASS(CSuspendCameraResponse, CStatusResponse, kOpSuspendCamera)
RV_CMD_SHARED_CLASS(CResumeCameraRequest, CCameraSessionRequest, kOpResumeCamera)
RV_CMD_SHARED_CLASS(CResumeCameraResponse, CStatusResponse, kOpResumeCamera)

class CAddClientRequest final : public CCmdRequest {
 public:
  CAddClientRequest() : CCmdRequest(kOpAddClient) {}
  const MessageLayout* messageLayout() const override;
  uint32_t clienttype = 0;
  char clientname[64] = {};
  // Sized like devip, for dotted IPv4 text of up to 15 characters.
  char clientip[16] = {};
  uint16_t clientport = 0;
  uint32_t prot = 0;
  uint32_t clientid = 0;
  uint32_t token = 0;
  uint32_t cameraSessionId = 0;
};

class CAddClientResponse final : public CCmdResponse {
 public:
  CAddClientResponse() : CCmdResponse(kOpAddClient) {}
  const MessageLayout* messageLayout() const override;
  uint32_t clientSessionId = 0;
  // May be missing from a reply. There is no presence flag as in CDmsAddClientResponse, so a 0 in
  // a fresh object does not tell a missing token from one sent as 0.
  uint32_t token = 0;
};

// The same pattern as for cameras, with the client session body in place of the camera one.
RV_CMD_SHARED_CLASS(CDeleteClientRequest, CClientSessionRequest, kOpDeleteClient)
RV_CMD_SHARED_CLASS(CDeleteClientResponse, CStatusResponse, kOpDeleteClient)
RV_CMD_SHARED_CLASS(CSuspendClientRequest, CClientSessionRequest, kOpSuspendClient)
RV_CMD_SHARED_CLASS(CSuspendClientResponse, CStatusResponse, kOpSuspendClient)
RV_CMD_SHARED_CLASS(CResumeClientRequest, CClientSessionRequest, kOpResumeClient)
RV_CMD_SHARED_CLASS(CResumeClientResponse, CStatusResponse, kOpResumeClient)
RV_CMD_SHARED_CLASS(CGetMTSConfigRequest, CGetConfigRequest, kOpGetMTSConfig)
RV_CMD_SHARED_CLASS(CGetMTSConfigResponse, CGetConfigResponse, kOpGetMTSConfig)
RV_CMD_SHARED_CLASS(CSetMTSConfigRequest, CSetConfigRequest, kOpSetMTSConfig)
RV_CMD_SHARED_CLASS(CSetMTSConfigResponse, CStatusResponse, kOpSetMTSConfig)

// A binary body of four 24-byte records, which this system carries without meaning.
class CDnsNotifyRequest final : public CCmdRequest {
 public:
  // Both constants define the wire format: encode() and decodeMessage() take their size from the
  // array, so changing either one changes the 96-byte body and must be matched by the peer.
  static constexpr size_t kRecordCount = 4;
  static constexpr size_t kRecordBytes = 24;

  CDnsNotifyRequest() : CCmdRequest(kOpDnsNotify) {}
  // Overridden because the body is raw bytes, not named fields. The result must be checked, since
  // a failed URI leaves nothing to send.
  [[nodiscard]] int32_t encode() override;
  // Zeroed at construction, so records the caller does not fill go out as zero bytes.
  uint8_t records[kRecordCount][kRecordBytes] = {};

 protected:
  // Replaces the contents of all four records on success, so nothing from an earlier message
  // survives a shorter one.
  int32_t decodeMessage(const char* bytes, int32_t length) override;
};

RV_CMD_SHARED_CLASS(CDnsNotifyResponse, CStatusResponse, kOpDnsNotify)

RV_CMD_DECLARE_FACTORIES(InvalidOperation)
RV_CMD_DECLARE_FACTORIES(LoginSvr)
RV_CMD_DECLARE_FACTORIES(LogoutSvr)
RV_CMD_DECLARE_FACTORIES(Heartbeat)
RV_CMD_DECLARE_FACTORIES(AddCamera)
RV_CMD_DECLARE_FACTORIES(DeleteCamera)
RV_CMD_DECLARE_FACTORIES(SuspendCamera)
RV_CMD_DECLARE_FACTORIES(ResumeCamera)
RV_CMD_DECLARE_FACTORIES(AddClient)
RV_CMD_DECLARE_FACTORIES(DeleteClient)
RV_CMD_DECLARE_FACTORIES(SuspendClient)
RV_CMD_DECLARE_FACTORIES(ResumeClient)
RV_CMD_DECLARE_FACTORIES(GetMTSConfig)
RV_CMD_DECLARE_FACTORIES(SetMTSConfig)
RV_CMD_DECLARE_FACTORIES(DnsNotify)

}  // namespace rv
