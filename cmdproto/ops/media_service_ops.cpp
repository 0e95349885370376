/*
 * Supplies the wire descriptions for login, heartbeat, camera and client messages, and
 * hand-written coding for the binary dnsNotify body. For the former, a field array feeds a layout
 * and messageLayout() returns its address, so the members and the table are all that a message
 * needs. dnsNotify instead overrides encode() and decodeMessage(), which copy its record array to
 * and from the raw body. The tables are constant and shared by all instances; the records belong
 * to each request.
 */
#include "cmdproto/ops/media_service_ops.h"

#include <algorithm>
#include <cstring>

namespace rv {
namespace {

using field_flag::kOptional;
using field_flag::kWriteOnly;

constexpr FieldLayout kUseless = field<&CCmdMessage::useless>("useless");

// Without kOptional on sessionkey or heartbeat, neither is marked as one that may be missing.
constexpr FieldLayout kLoginSvrResponseFields[] = {
    field<&CLoginSvrResponse::sessionkey>("sessionkey"),
    field<&CLoginSvrResponse::heartbeat>("heartbeat"),
    kUseless,
};
constexpr FieldLayout kHeartbeatRequestFields[] = {
    field<&CHeartbeatRequest::expires>("expires"),
    field<&CHeartbeatRequest::capability>("capability"),
    field<&CHeartbeatRequest::session>("session"),
    field<&CHeartbeatRequest::count>("count"),
};
constexpr FieldLayout kHeartbeatResponseFields[] = {
    field<&CHeartbeatResponse::expires>("expires"),
    field<&CHeartbeatResponse::time>("time"),
    kUseless,
};
// The last entry is spelled out instead of using kUseless because it needs kWriteOnly: the element
// is sent, but a received body is not searched for it.
constexpr FieldLayout kAddCameraRequestFields[] = {
    field<&CAddCameraRequest::cameraid>("cameraid"),     field<&CAddCameraRequest::devip>("devip"),
    field<&CAddCameraRequest::devport>("devport"),       field<&CAddCameraRequest::devtype>("devtype"),
    field<&CAddCameraRequest::username>("username"),     field<&CAddCameraRequest::userpsw>("userpsw"),
    field<&CAddCameraRequest::streamtype>("streamtype"), field<&CAddCameraRequest::prot>("prot"),
    field<&CAddCameraRequest::keyframe>("keyframe"),     field<&CAddCameraRequest::url>("url"),
    field<&CAddCameraRequest::token>("token"),           field<&CCmdMessage::useless>("useless", kWriteOnly),
};
constexpr FieldLayout kAddCameraResponseFields[] = {
    field<&CAddCameraResponse::url>("url"),
    field<&CAddCameraResponse::cameraSessionId>("cameraSessionId"),
    kUseless,
};
// Here kUseless has no kWriteOnly flag, unlike in the addCamera request, so it takes part in both
// directions. The order again differs from the class, which declares clienttype first.
constexpr FieldLayout kAddClientRequestFields[] = {
    field<&CAddClientRequest::clientport>("clientport"),
    field<&CAddClientRequest::clienttype>("clienttype"),
    field<&CAddClientRequest::prot>("prot"),
    field<&CAddClientRequest::token>("token"),
    field<&CAddClientRequest::cameraSessionId>("cameraSessionId"),
    field<&CAddClientRequest::clientname>("clientname"),
    field<&CAddClientRequest::clientip>("clientip"),
    field<&CAddClientRequest::clientid>("clientid"),
    kUseless,
};
// Only the token may be missing; clientSessionId has no such flag.
constexpr FieldLayout kAddClientResponseFields[] = {
    field<&CAddClientResponse::clientSessionId>("clientSessionId"),
    field<&CAddClientResponse::token>("token", kOptional),
};

// The two fallback layouts differ on purpose: kNone gives the request no body at all, while
// kOpaque lets the response carry one that is not split into fields.
constexpr MessageLayout kInvalidRequestLayout{BodyKind::kNone};
constexpr MessageLayout kInvalidResponseLayout{BodyKind::kOpaque};
constexpr MessageLayout kLoginSvrResponseLayout{BodyKind::kXml, UriForm::kPlain, 0, kLoginSvrResponseFields};
constexpr MessageLayout kHeartbeatRequestLayout{BodyKind::kForm, UriForm::kPlain, 0, kHeartbeatRequestFields};
constexpr MessageLayout kHeartbeatResponseLayout{BodyKind::kXml, UriForm::kPlain, 0, kHeartbeatResponseFields};
constexpr MessageLayout kAddCameraRequestLayout{BodyKind::kForm, UriForm::kPlain, 0, kAddCameraRequestFields};
constexpr MessageLayout kAddCameraResponseLayout{BodyKind::kXml, UriForm::kPlain, 0, kAddCameraResponseFields};
constexpr MessageLayout kAddClientRequestLayout{BodyKind::kForm, UriForm::kPlain, 0, kAddClientRequestFields};
constexpr MessageLayout kAddClientResponseLayout{BodyKind::kXml, UriForm::kPlain, 0, kAddClientResponseFields};

}  // namespace

// Each override returns a static layout, so the pointer stays valid after the message is gone and
// is the same for every instance.
const MessageLayout* CInvalidOperationRequest::messageLayout() const { return &kInvalidRequestLayout; }
const MessageLayout* CInvalidOperationResponse::messageLayout() const { return &kInvalidResponseLayout; }
const MessageLayout* CLoginSvrResponse::messageLayout() const { return &kLoginSvrResponseLayout; }
const MessageLayout* CHeartbeatRequest::messageLayout() const { return &kHeartbeatRequestLayout; }
const MessageLayout* CHeartbeatResponse::messageLayout() const { return &kHeartbeatResponseLayout; }
const MessageLayout* CAddCameraRequest::messageLayout() const { return &kAddCameraRequestLayout; }
const MessageLayout* CAddCameraResponse::messageLayout() const { return &kAddCameraResponseLayout; }
const MessageLayout* CAddClientRequest::messageLayout() const { return &kAddClientRequestLayout; }
const MessageLayout* CAddClientResponse::messageLayout() const { return &kAddClientResponseLayout; }

// Record k at body offset 24 * k; the records may hold zero bytes, so the body goes by its
// length, never as text.
int32_t CDnsNotifyRequest::encode() {
  // A URI failure ends the encode before the body is set.
  if (setUri({}) < 0) return cmd_result::kFailed;
  // The view covers the entire array, 4 * 24 = 96 bytes, whether or not the caller filled every
  // record. Record 3, for example, takes bytes 72 to 95. The octet-stream type marks the body as
  // binary.
  return setBodyAndSerialize(std::string_view(reinterpret_cast<const char*>(records), sizeof records),
                             kContentTypeOctetStream);
}

// Parses the message first and touches the records only on success, so after a negative result
// they still hold their earlier contents.
int32_t CDnsNotifyRequest::decodeMessage(const char* bytes, int32_t length) {
  const int32_t consumed = parseReceived(bytes, length, BodyCompletion::kWhole);
  // Negative codes are handed on unchanged, so the caller sees the parser's own reason.
  if (consumed < 0) return consumed;
  // A shorter body than the four records leaves the rest cleared rather than reading what
  // an earlier message left in the buffer.
  const std::string_view received = receivedBody();
  std::memset(records, 0, sizeof records);
  // The smaller size bounds the copy on both sides. A 30-byte body fills record 0 and the first 6
  // bytes of record 1, leaving 66 zero bytes; a 200-byte body gives only its first 96.
  std::memcpy(records, received.data(), std::min(received.size(), sizeof records));
  // This is the parser's count, not the number of bytes copied, so a body longer than the records
  // does not change how far the caller advances.
  return consumed;
}

// Fifteen entries for operations 0 to 13 and 93, in the same order as the declarations in the
// header.
RV_CMD_DEFINE_FACTORIES(InvalidOperation)
RV_CMD_DEFINE_FACTORIES(LoginSvr)
RV_CMD_DEFINE_FACTORIES(LogoutSvr)
RV_CMD_DEFINE_FACTORIES(Heartbeat)
RV_CMD_DEFINE_FACTORIES(AddCamera)
RV_CMD_DEFINE_FACTORIES(DeleteCamera)
RV_CMD_DEFINE_FACTORIES(SuspendCamera)
RV_CMD_DEFINE_FACTORIES(ResumeCamera)
RV_CMD_DEFINE_FACTORIES(AddClient)
RV_CMD_DEFINE_FACTORIES(DeleteClient)
RV_CMD_DEFINE_FACTORIES(SuspendClient)
RV_CMD_DEFINE_FACTORIES(ResumeClient)
RV_CMD_DEFINE_FACTORIES(GetMTSConfig)
RV_CMD_DEFINE_FACTORIES(SetMTSConfig)
RV_CMD_DEFINE_FACTORIES(DnsNotify)

}  // namespace rv
