#pragma once
// Operations 40 to 53: a client unit towards the platform: preparing a session, logging in
// and out and keeping the login alive, fetching a file and the user's groups, requesting
// and stopping a video, changing the password, free-form messages, uploading a monitor play
// list, and querying and playing recordings.
//
// Nothing in this system sends these requests or acts on their responses; they are complete
// in both directions so that any of them can be made from received bytes.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cmdproto/ops/operation_class.h"
#include "cmdproto/shared_requests.h"
#include "cmdproto/shared_responses.h"

namespace rv {

class CCuSessPrepareRequest final : public CCmdRequest {
 public:
  CCuSessPrepareRequest() : CCmdRequest(kOpCuSessPrepare) {}
  const MessageLayout* messageLayout() const override;
  char username[64] = {};
  uint32_t id = 0;
};

RV_CMD_SHARED_CLASS(CCuSessPrepareResponse, CSessionResponse, kOpCuSessPrepare)

class CCuLoginRequest final : public CCmdRequest {
 public:
  CCuLoginRequest() : CCmdRequest(kOpCuLogin) {}
  const MessageLayout* messageLayout() const override;
  char username[64] = {};
  uint32_t id = 0;
  char password[64] = {};
};

class CCuLoginResponse final : public CCmdResponse {
 public:
  CCuLoginResponse() : CCmdResponse(kOpCuLogin) {}
  const MessageLayout* messageLayout() const override;
  uint32_t id = 0;
  char sessionkey[16] = {};
  uint32_t time = 0;
  char addr[20] = {};
  uint32_t expires = 0;
};

RV_CMD_SHARED_CLASS(CCuLogoutRequest, CIdRequest, kOpCuLogout)
RV_CMD_SHARED_CLASS(CCuLogoutResponse, CStatusResponse, kOpCuLogout)

class CCuHeartbeatRequest final : public CCmdRequest {
 public:
  CCuHeartbeatRequest() : CCmdRequest(kOpCuHeartbeat) {}
  const MessageLayout* messageLayout() const override;
  uint32_t id = 0;
  uint32_t expires = 0;
};

// The body's `unit` hides the envelope's, which stays reachable as CCmdMessage::unit.
class CCuHeartbeatResponse final : public CCmdResponse {
 public:
  CCuHeartbeatResponse() : CCmdResponse(kOpCuHeartbeat) {}
  const MessageLayout* messageLayout() const override;
  uint32_t unit = 0;
  uint32_t time = 0;
  uint32_t expires = 0;
};

// GET "/cuGetFile?id=<n>&type=<n>&filename=<text>"; the form body holds only "useless" and
// is not read back. A received request whose URI has no "?" does not decode.
class CCuGetFileRequest final : public CCmdRequest {
 public:
  CCuGetFileRequest() : CCmdRequest(kOpCuGetFile) {}
  [[nodiscard]] int32_t encode() override;
  uint32_t id = 0;
  uint32_t type = 0;
  char filename[256] = {};

 protected:
  int32_t decodeMessage(const char* bytes, int32_t length) override;
};

RV_CMD_SHARED_CLASS(CCuGetFileResponse, CRawResponse, kOpCuGetFile)

// msg1 is written only when it is not empty.
class CCuRequestVideoRequest final : public CCmdRequest {
 public:
  CCuRequestVideoRequest() : CCmdRequest(kOpCuRequestVideo) {}
  const MessageLayout* messageLayout() const override;
  char cameraid[32] = {};
  uint32_t type = 0;
  uint32_t streamtype = 0;
  char msg1[256] = {};
};

// A received ip keeps at most 15 characters although the member is 20 bytes wide.
class CCuRequestVideoResponse final : public CCmdResponse {
 public:
  CCuRequestVideoResponse() : CCmdResponse(kOpCuRequestVideo) {}
  const MessageLayout* messageLayout() const override;
  uint16_t rate = 0;
  uint32_t protocol = 0;
  char ip[20] = {};
  uint16_t port = 0;
  uint8_t stum = 0;
  uint16_t stumport = 0;
  char url[256] = {};
  uint16_t type = 0;
  uint16_t manufacturer = 0;
  uint16_t model = 0;
  char username[64] = {};
  char password[64] = {};
  uint32_t session = 0;
  uint32_t token = 0;
};

class CCuChangePasswordRequest final : public CCmdRequest {
 public:
  CCuChangePasswordRequest() : CCmdRequest(kOpCuChangePassword) {}
  const MessageLayout* messageLayout() const override;
  uint32_t unitId = 0;
  char oldpassword[64] = {};
  char newpassword[64] = {};
};

RV_CMD_SHARED_CLASS(CCuChangePasswordResponse, CStatusResponse, kOpCuChangePassword)

// msg1 and msg2 are free-form texts: they may hold "=", CR and LF, never "&".
class CCuFunMessageRequest final : public CCmdRequest {
 public:
  CCuFunMessageRequest() : CCmdRequest(kOpCuFunMessage) {}
  const MessageLayout* messageLayout() const override;
  uint16_t code = 0;
  uint8_t fromtype = 0;
  uint8_t totype = 0;
  uint32_t param1 = 0;
  uint32_t param2 = 0;
  char msg1[256] = {};
  char msg2[256] = {};
};

RV_CMD_SHARED_CLASS(CCuFunMessageResponse, CStatusResponse, kOpCuFunMessage)

// GET "/cuGetUserGroups?id=<n>" with no body. A received request whose URI has no "?" does
// not decode. The declared field only lets generic code fill and compare the id.
class CCuGetUserGroupsRequest final : public CCmdRequest {
 public:
  CCuGetUserGroupsRequest() : CCmdRequest(kOpCuGetUserGroups) {}
  const MessageLayout* messageLayout() const override;
  [[nodiscard]] int32_t encode() override;
  uint32_t id = 0;

 protected:
  int32_t decodeMessage(const char* bytes, int32_t length) override;
};

// <body><groups><groupid>n</groupid>...</groups></body>, at most 32 groups. A body still
// arriving below the size limit is waited for (-2). A body without "groups" holds no group;
// a "groupid" without text is skipped; groups past the 32nd are ignored.
class CCuGetUserGroupsResponse final : public CCmdResponse {
 public:
  static constexpr size_t kMaxGroups = 32;

  CCuGetUserGroupsResponse() : CCmdResponse(kOpCuGetUserGroups) {}
  [[nodiscard]] int32_t encode() override;
  uint32_t groupCount = 0;
  uint32_t groupid[kMaxGroups] = {};

 protected:
  int32_t decodeMessage(const char* bytes, int32_t length) override;
};

// Opaque body, filled by the caller. The two buffers are the request's own; nothing in this
// system fills them.
class CCuUploadMonitorPlayRequest final : public CCmdRequest {
 public:
  CCuUploadMonitorPlayRequest() : CCmdRequest(kOpCuUploadMonitorPlay) {}
  const MessageLayout* messageLayout() const override;
  uint32_t buffer1Length = 0;
  std::unique_ptr<uint8_t[]> buffer1;
  std::unique_ptr<uint8_t[]> buffer2;
  uint32_t buffer2Length = 0;
};

RV_CMD_SHARED_CLASS(CCuUploadMonitorPlayResponse, CStatusResponse, kOpCuUploadMonitorPlay)
RV_CMD_SHARED_CLASS(CCuStopVideoRequest, CSessionRequest, kOpCuStopVideo)
RV_CMD_SHARED_CLASS(CCuStopVideoResponse, CStatusResponse, kOpCuStopVideo)

RV_CMD_SHARED_CLASS(CCuQueryRecordRequest, CRecordQueryRequest, kOpCuQueryRecord)

RV_CMD_SHARED_CLASS(CCuQueryRecordResponse, CRawResponse, kOpCuQueryRecord)

class CCuStartPlayBackRequest final : public CCmdRequest {
 public:
  CCuStartPlayBackRequest() : CCmdRequest(kOpCuStartPlayBack) {}
  const MessageLayout* messageLayout() const override;
  uint32_t id = 0;
  char cameraid[32] = {};
  char filename[64] = {};
  uint8_t source = 0;
  uint32_t ssId = 0;
  char diskid[32] = {};
  uint32_t handle = 0;
};

RV_CMD_SHARED_CLASS(CCuStartPlayBackResponse, CPlaybackResponse, kOpCuStartPlayBack)
RV_CMD_SHARED_CLASS(CCuStopPlayBackRequest, CSessionRequest, kOpCuStopPlayBack)
RV_CMD_SHARED_CLASS(CCuStopPlayBackResponse, CStatusResponse, kOpCuStopPlayBack)

RV_CMD_DECLARE_FACTORIES(CuSessPrepare)
RV_CMD_DECLARE_FACTORIES(CuLogin)
RV_CMD_DECLARE_FACTORIES(CuLogout)
RV_CMD_DECLARE_FACTORIES(CuHeartbeat)
RV_CMD_DECLARE_FACTORIES(CuGetFile)
RV_CMD_DECLARE_FACTORIES(CuRequestVideo)
RV_CMD_DECLARE_FACTORIES(CuChangePassword)
RV_CMD_DECLARE_FACTORIES(CuFunMessage)
RV_CMD_DECLARE_FACTORIES(CuGetUserGroups)
RV_CMD_DECLARE_FACTORIES(CuUploadMonitorPlay)
RV_CMD_DECLARE_FACTORIES(CuStopVideo)
RV_CMD_DECLARE_FACTORIES(CuQueryRecord)
RV_CMD_DECLARE_FACTORIES(CuStartPlayBack)
RV_CMD_DECLARE_FACTORIES(CuStopPlayBack)

}  // namespace rv
