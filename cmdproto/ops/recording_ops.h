/*
 * Declares a request and a response class for each operation of the group, and the factories that
 * make them. A class keeps its body fields as public members that start at zero and passes its
 * operation constant to the base, so a new object can be filled and encoded or used as the target
 * of a decode. Classes with a regular body override only messageLayout(), which describes their
 * fields; CMsgNotifyRequest overrides the encoding and decoding instead. Where a shared class
 * already has the right body, a small named subclass is enough.
 */
#pragma once
// Operations 14 to 39: recording and playback on a storage service, disk configuration, a
// server's configuration, password, session key, time and message services, rebooting,
// suspending and resuming a server, a media server's device and client sessions, and a
// unit's registration.
//
// Nothing in this system sends these requests or acts on their responses; they are complete
// in both directions so that any of them can be made from received bytes.

#include <cstddef>
#include <cstdint>

#include "cmdproto/ops/operation_class.h"
#include "cmdproto/shared_requests.h"
#include "cmdproto/shared_responses.h"

namespace rv {

// The order of members has no effect on the body, which follows the field table in the .cpp; a new
// member travels only once it has a row there. The texts are fixed arrays inside the object, so
// the fields declared here own no separate memory.
class CStartRecordRequest final : public CCmdRequest {
 public:
  // This constant is what ties the class to its operation. A class copied from another one and
  // left with the old constant would still compile, but would carry the wrong operation.
  CStartRecordRequest() : CCmdRequest(kOpStartRecord) {}
  const MessageLayout* messageLayout() const override;
  char cameraid[32] = {};
  uint32_t policy = 0;
  uint32_t policyValue = 0;
  uint32_t rectype = 0;
  uint32_t recmode = 0;
  uint32_t audioenable = 0;
  uint32_t type = 0;
  uint32_t protocol = 0;
  char url[256] = {};
  uint32_t token = 0;
  uint32_t id = 0;
  // The shortest text field in this header: as zero-terminated text, 8 bytes hold 7 characters.
  char provider[8] = {};
  char model[16] = {};
  uint32_t alarmTime = 0;
  uint32_t preRecTime = 0;
};

// alarmTime may be missing from a received body.
class CStartRecordResponse final : public CCmdResponse {
 public:
  CStartRecordResponse() : CCmdResponse(kOpStartRecord) {}
  const MessageLayout* messageLayout() const override;
  uint32_t id = 0;
  uint32_t type = 0;
  char cameraid[32] = {};
  uint32_t alarmTime = 0;
};

// Has the same fields as CStartRecordResponse, but they travel as a form body here and as XML
// there.
class CStopRecordRequest final : public CCmdRequest {
 public:
  CStopRecordRequest() : CCmdRequest(kOpStopRecord) {}
  const MessageLayout* messageLayout() const override;
  uint32_t id = 0;
  uint32_t type = 0;
  char cameraid[32] = {};
  uint32_t alarmTime = 0;
};

// The macro adds nothing but a constructor, so fields, encoding and decoding come from
// CStatusResponse. The separate class is still needed, because the factory macro creates
// C<stem>Response by name and passes it no operation.
RV_CMD_SHARED_CLASS(CStopRecordResponse, CStatusResponse, kOpStopRecord)

class CStartPlaybackRequest final : public CCmdRequest {
 public:
  CStartPlaybackRequest() : CCmdRequest(kOpStartPlayback) {}
  const MessageLayout* messageLayout() const override;
  uint32_t id = 0;
  char cameraid[32] = {};
  char filename[64] = {};
  // One byte wide, unlike the other numbers of this request, so it holds 0 to 255.
  uint8_t source = 0;
  uint32_t token = 0;
  uint32_t ssId = 0;
  char diskid[32] = {};
  uint32_t handle = 0;
};

// token may be missing from a received body.
class CStartPlaybackResponse final : public CCmdResponse {
 public:
  CStartPlaybackResponse() : CCmdResponse(kOpStartPlayback) {}
  const MessageLayout* messageLayout() const override;
  uint32_t session = 0;
  uint8_t prot = 0;
  char url[256] = {};
  uint32_t token = 0;
};

class CDeleteRecordRequest final : public CCmdRequest {
 public:
  CDeleteRecordRequest() : CCmdRequest(kOpDeleteRecord) {}
  const MessageLayout* messageLayout() const override;
  uint32_t id = 0;
  uint32_t ssId = 0;
  uint32_t handle = 0;
  // Both texts have 256 bytes here, while CStartPlaybackRequest gives diskid 32 and filename 64. A
  // file name of 100 characters therefore fits this request but not the playback one.
  char diskid[256] = {};
  char filename[256] = {};
};

// Repeats the fields of the request with the same types and sizes, so the values of a request fit
// into its response unchanged.
class CDeleteRecordResponse final : public CCmdResponse {
 public:
  CDeleteRecordResponse() : CCmdResponse(kOpDeleteRecord) {}
  const MessageLayout* messageLayout() const override;
  uint32_t id = 0;
  uint32_t ssId = 0;
  uint32_t handle = 0;
  char diskid[256] = {};
  char filename[256] = {};
};

class CAddDiskConfigRequest final : public CCmdRequest {
 public:
  CAddDiskConfigRequest() : CCmdRequest(kOpAddDiskConfig) {}
  const MessageLayout* messageLayout() const override;
  char diskid[32] = {};
  uint32_t type = 0;
  uint32_t readblock = 0;
  uint32_t writeblock = 0;
  char root[128] = {};
  char ip[20] = {};
  uint16_t port = 0;
  uint32_t prot = 0;
};

RV_CMD_SHARED_CLASS(CAddDiskConfigResponse, CStatusResponse, kOpAddDiskConfig)

class CDeleteDiskConfigRequest final : public CCmdRequest {
 public:
  CDeleteDiskConfigRequest() : CCmdRequest(kOpDeleteDiskConfig) {}
  const MessageLayout* messageLayout() const override;
  char diskid[32] = {};
};

// The two configuration operations are answered differently: reading has its own shared response,
// CGetConfigResponse, while setting is answered by the plain CStatusResponse, like deleting a
// disk.
RV_CMD_SHARED_CLASS(CDeleteDiskConfigResponse, CStatusResponse, kOpDeleteDiskConfig)
RV_CMD_SHARED_CLASS(CGetSSConfigRequest, CGetConfigRequest, kOpGetSSConfig)
RV_CMD_SHARED_CLASS(CGetSSConfigResponse, CGetConfigResponse, kOpGetSSConfig)
RV_CMD_SHARED_CLASS(CSetSSConfigRequest, CSetConfigRequest, kOpSetSSConfig)
RV_CMD_SHARED_CLASS(CSetSSConfigResponse, CStatusResponse, kOpSetSSConfig)

class CChangePasswordRequest final : public CCmdRequest {
 public:
  CChangePasswordRequest() : CCmdRequest(kOpChangePassword) {}
  const MessageLayout* messageLayout() const override;
  char oldpassword[64] = {};
  char newpassword[64] = {};
};

RV_CMD_SHARED_CLASS(CChangePasswordResponse, CStatusResponse, kOpChangePassword)

class CChangeSesKeyRequest final : public CCmdRequest {
 public:
  CChangeSesKeyRequest() : CCmdRequest(kOpChangeSesKey) {}
  const MessageLayout* messageLayout() const override;
  // Sessions are 32-bit numbers in this header, here as in CRegisterRequest, not text like the two
  // passwords above.
  uint32_t oldsession = 0;
  uint32_t newsession = 0;
};

RV_CMD_SHARED_CLASS(CChangeSesKeyResponse, CStatusResponse, kOpChangeSesKey)

// The minute travels under the upper-case key "MINUTE".
class CTimeSyncRequest final : public CCmdRequest {
 public:
  CTimeSyncRequest() : CCmdRequest(kOpTimeSync) {}
  const MessageLayout* messageLayout() const override;
  // The date and time parts are separate numbers that start at 0. Since 0 is no valid month or
  // day, a sender has to set at least those two.
  uint32_t year = 0;
  uint32_t month = 0;
  uint32_t day = 0;
  uint32_t hour = 0;
  uint32_t MINUTE = 0;
  uint32_t second = 0;
  char ntsserver[128] = {};
};

RV_CMD_SHARED_CLASS(CTimeSyncResponse, CStatusResponse, kOpTimeSync)

class CMsgSubscribeRequest final : public CCmdRequest {
 public:
  CMsgSubscribeRequest() : CCmdRequest(kOpMsgSubscribe) {}
  const MessageLayout* messageLayout() const override;
  uint32_t type = 0;
  char ip[20] = {};
  uint16_t port = 0;
};

RV_CMD_SHARED_CLASS(CMsgSubscribeResponse, CStatusResponse, kOpMsgSubscribe)

// Body: "msgtype=<n>&size=<n>&data=" followed by `size` raw bytes of `data`.
//
// A reader splits the body at "&" as text (so up to the first zero byte), reads msgtype and
// size from the pairs before the last segment, and takes the data from the last segment
// when it begins with "data=". Data holding "&" before any zero byte therefore cannot be
// read back, and encode refuses it, as it refuses a size above the data block.
class CMsgNotifyRequest final : public CCmdRequest {
 public:
  // The limit for both directions: encode refuses a larger size, and decodeMessage copies no more
  // than this. Both use the constant, as does the array below, so a change keeps the three in
  // step.
  static constexpr size_t kMaxData = 256;

  CMsgNotifyRequest() : CCmdRequest(kOpMsgNotify) {}
  // A refusal is reported through the return value, hence nodiscard: a caller that ignored it
  // could go on with a message that was never built.
  [[nodiscard]] int32_t encode() override;
  uint32_t msgtype = 0;
  // Raw bytes rather than text. Zero bytes may stand anywhere in it, so its length comes from size
  // and never from a terminator.
  uint8_t data[kMaxData] = {};
  // Before encode, the number of bytes of data to send, set by the caller. After a decode, the
  // number of bytes really stored, which may be below the announced one: 300 announced with 10
  // arrived leaves 10.
  uint32_t size = 0;

 protected:
  // Returns the number of bytes consumed, or the negative result of the parsing step. Bytes with
  // no data segment are no error here; they leave size at 0 and data cleared.
  int32_t decodeMessage(const char* bytes, int32_t length) override;
};

// The answer is an ordinary status body, although the request is irregular. The reboot, suspend
// and resume requests below have no fields of their own and differ only in their operation
// constant.
RV_CMD_SHARED_CLASS(CMsgNotifyResponse, CStatusResponse, kOpMsgNotify)
RV_CMD_SHARED_CLASS(CRebootSvrRequest, CNoParamRequest, kOpRebootSvr)
RV_CMD_SHARED_CLASS(CRebootSvrResponse, CStatusResponse, kOpRebootSvr)
RV_CMD_SHARED_CLASS(CSuspendSvrRequest, CNoParamRequest, kOpSuspendSvr)
RV_CMD_SHARED_CLASS(CSuspendSvrResponse, CStatusResponse, kOpSuspendSvr)
RV_CMD_SHARED_CLASS(CResumeSvrRequest, CNoParamRequest, kOpResumeSvr)
RV_CMD_SHARED_CLASS(CResumeSvrResponse, CStatusResponse, kOpResumeSvr)

class CStartDevSesRequest final : public CCmdRequest {
 public:
  CStartDevSesRequest() : CCmdRequest(kOpStartDevSes) {}
  const MessageLayout* messageLayout() const override;
  uint32_t devsession = 0;
  uint32_t prot = 0;
  uint32_t audioenable = 0;
  char devid[32] = {};
  // 16 bytes hold the longest dotted IPv4 text, 15 characters, with its zero byte. An IPv6 text
  // can be longer than that and would need a larger array.
  char devip[16] = {};
  uint16_t devvideoport = 0;
  uint16_t devaudioport = 0;
  uint32_t ssrc = 0;
  uint32_t encryptalg = 0;
  char encryptkey[32] = {};
};

// devsession and devid also occur in the request; mtsip and mtsport appear only in the response.
class CStartDevSesResponse final : public CCmdResponse {
 public:
  CStartDevSesResponse() : CCmdResponse(kOpStartDevSes) {}
  const MessageLayout* messageLayout() const override;
  char mtsip[16] = {};
  uint16_t mtsport = 0;
  uint32_t devsession = 0;
  char devid[32] = {};
};

class CStopDevSesRequest final : public CCmdRequest {
 public:
  CStopDevSesRequest() : CCmdRequest(kOpStopDevSes) {}
  const MessageLayout* messageLayout() const override;
  uint32_t devsession = 0;
};

RV_CMD_SHARED_CLASS(CStopDevSesResponse, CStatusResponse, kOpStopDevSes)

class CStartClientSesRequest final : public CCmdRequest {
 public:
  CStartClientSesRequest() : CCmdRequest(kOpStartClientSes) {}
  const MessageLayout* messageLayout() const override;
  uint32_t clientsession = 0;
  uint32_t prot = 0;
  uint32_t devsessionid = 0;
  uint32_t audioenable = 0;
  char clientid[32] = {};
  char clientip[16] = {};
  uint16_t clientvideoport = 0;
  uint16_t clientaudioport = 0;
  uint32_t ssrc = 0;
  uint32_t encryptalg = 0;
  char encryptkey[32] = {};
};

// Unlike CStartDevSesResponse it has no text id, but it names two sessions, the client's and the
// device's. Its table also adds the useless pair from the base class.
class CStartClientSesResponse final : public CCmdResponse {
 public:
  CStartClientSesResponse() : CCmdResponse(kOpStartClientSes) {}
  const MessageLayout* messageLayout() const override;
  char mtsip[16] = {};
  uint16_t mtsport = 0;
  uint32_t clientsession = 0;
  uint32_t devsession = 0;
};

class CStopClientSesRequest final : public CCmdRequest {
 public:
  CStopClientSesRequest() : CCmdRequest(kOpStopClientSes) {}
  const MessageLayout* messageLayout() const override;
  uint32_t clientsession = 0;
  uint32_t devsession = 0;
};

RV_CMD_SHARED_CLASS(CStopClientSesResponse, CStatusResponse, kOpStopClientSes)

class CRegisterRequest final : public CCmdRequest {
 public:
  CRegisterRequest() : CCmdRequest(kOpRegister) {}
  const MessageLayout* messageLayout() const override;
  uint32_t type = 0;
  uint32_t id = 0;
  uint32_t capability = 0;
  uint32_t session = 0;
};

// The members stand in the reverse of the wire order: the body has expires first, then time.
class CRegisterResponse final : public CCmdResponse {
 public:
  CRegisterResponse() : CCmdResponse(kOpRegister) {}
  const MessageLayout* messageLayout() const override;
  uint32_t time = 0;
  uint32_t expires = 0;
};

// Body: the single pair "useless", read like any other form pair (unlike CNoParamRequest).
class CUnregisterRequest final : public CCmdRequest {
 public:
  CUnregisterRequest() : CCmdRequest(kOpUnregister) {}
  const MessageLayout* messageLayout() const override;
};

class CUnregisterResponse final : public CCmdResponse {
 public:
  CUnregisterResponse() : CCmdResponse(kOpUnregister) {}
  const MessageLayout* messageLayout() const override;
  uint32_t time = 0;
};

// The stems must match those given to RV_CMD_DEFINE_FACTORIES in the .cpp. A stem declared here
// but not defined there compiles and fails only at link time, once something refers to it.
RV_CMD_DECLARE_FACTORIES(StartRecord)
RV_CMD_DECLARE_FACTORIES(StopRecord)
RV_CMD_DECLARE_FACTORIES(StartPlayback)
RV_CMD_DECLARE_FACTORIES(DeleteRecord)
RV_CMD_DECLARE_FACTORIES(AddDiskConfig)
RV_CMD_DECLARE_FACTORIES(DeleteDiskConfig)
RV_CMD_DECLARE_FACTORIES(GetSSConfig)
RV_CMD_DECLARE_FACTORIES(SetSSConfig)
RV_CMD_DECLARE_FACTORIES(ChangePassword)
RV_CMD_DECLARE_FACTORIES(ChangeSesKey)
RV_CMD_DECLARE_FACTORIES(TimeSync)
RV_CMD_DECLARE_FACTORIES(MsgSubscribe)
RV_CMD_DECLARE_FACTORIES(MsgNotify)
RV_CMD_DECLARE_FACTORIES(RebootSvr)
RV_CMD_DECLARE_FACTORIES(SuspendSvr)
RV_CMD_DECLARE_FACTORIES(ResumeSvr)
RV_CMD_DECLARE_FACTORIES(StartDevSes)
RV_CMD_DECLARE_FACTORIES(StopDevSes)
RV_CMD_DECLARE_FACTORIES(StartClientSes)
RV_CMD_DECLARE_FACTORIES(StopClientSes)
RV_CMD_DECLARE_FACTORIES(Register)
RV_CMD_DECLARE_FACTORIES(Unregister)

}  // namespace rv
