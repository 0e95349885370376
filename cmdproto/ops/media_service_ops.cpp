#include "cmdproto/ops/media_service_ops.h"

#include <algorithm>
#include <cstring>

namespace rv {
namespace {

using field_flag::kOptional;
using field_flag::kWriteOnly;

constexpr FieldSpec kUseless = field<&CCmdMessage::useless>("useless");

constexpr FieldSpec kLoginSvrResponseFields[] = {
    field<&CLoginSvrResponse::sessionkey>("sessionkey"),
    field<&CLoginSvrResponse::heartbeat>("heartbeat"),
    kUseless,
};
constexpr FieldSpec kHeartbeatRequestFields[] = {
    field<&CHeartbeatRequest::expires>("expires"),
    field<&CHeartbeatRequest::capability>("capability"),
    field<&CHeartbeatRequest::session>("session"),
    field<&CHeartbeatRequest::count>("count"),
};
constexpr FieldSpec kHeartbeatResponseFields[] = {
    field<&CHeartbeatResponse::expires>("expires"),
    field<&CHeartbeatResponse::time>("time"),
    kUseless,
};
constexpr FieldSpec kAddCameraRequestFields[] = {
    field<&CAddCameraRequest::cameraid>("cameraid"),     field<&CAddCameraRequest::devip>("devip"),
    field<&CAddCameraRequest::devport>("devport"),       field<&CAddCameraRequest::devtype>("devtype"),
    field<&CAddCameraRequest::username>("username"),     field<&CAddCameraRequest::userpsw>("userpsw"),
    field<&CAddCameraRequest::streamtype>("streamtype"), field<&CAddCameraRequest::prot>("prot"),
    field<&CAddCameraRequest::keyframe>("keyframe"),     field<&CAddCameraRequest::url>("url"),
    field<&CAddCameraRequest::token>("token"),           field<&CCmdMessage::useless>("useless", kWriteOnly),
};
constexpr FieldSpec kAddCameraResponseFields[] = {
    field<&CAddCameraResponse::url>("url"),
    field<&CAddCameraResponse::cameraSessionId>("cameraSessionId"),
    kUseless,
};
constexpr FieldSpec kAddClientRequestFields[] = {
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
constexpr FieldSpec kAddClientResponseFields[] = {
    field<&CAddClientResponse::clientSessionId>("clientSessionId"),
    field<&CAddClientResponse::token>("token", kOptional),
};

constexpr MessageSpec kInvalidRequestSpec{BodyKind::kNone};
constexpr MessageSpec kInvalidResponseSpec{BodyKind::kOpaque};
constexpr MessageSpec kLoginSvrResponseSpec{BodyKind::kXml, UriForm::kPlain, 0, kLoginSvrResponseFields};
constexpr MessageSpec kHeartbeatRequestSpec{BodyKind::kForm, UriForm::kPlain, 0, kHeartbeatRequestFields};
constexpr MessageSpec kHeartbeatResponseSpec{BodyKind::kXml, UriForm::kPlain, 0, kHeartbeatResponseFields};
constexpr MessageSpec kAddCameraRequestSpec{BodyKind::kForm, UriForm::kPlain, 0, kAddCameraRequestFields};
constexpr MessageSpec kAddCameraResponseSpec{BodyKind::kXml, UriForm::kPlain, 0, kAddCameraResponseFields};
constexpr MessageSpec kAddClientRequestSpec{BodyKind::kForm, UriForm::kPlain, 0, kAddClientRequestFields};
constexpr MessageSpec kAddClientResponseSpec{BodyKind::kXml, UriForm::kPlain, 0, kAddClientResponseFields};

}  // namespace

const MessageSpec* CInvalidOperationRequest::messageSpec() const { return &kInvalidRequestSpec; }
const MessageSpec* CInvalidOperationResponse::messageSpec() const { return &kInvalidResponseSpec; }
const MessageSpec* CLoginSvrResponse::messageSpec() const { return &kLoginSvrResponseSpec; }
const MessageSpec* CHeartbeatRequest::messageSpec() const { return &kHeartbeatRequestSpec; }
const MessageSpec* CHeartbeatResponse::messageSpec() const { return &kHeartbeatResponseSpec; }
const MessageSpec* CAddCameraRequest::messageSpec() const { return &kAddCameraRequestSpec; }
const MessageSpec* CAddCameraResponse::messageSpec() const { return &kAddCameraResponseSpec; }
const MessageSpec* CAddClientRequest::messageSpec() const { return &kAddClientRequestSpec; }
const MessageSpec* CAddClientResponse::messageSpec() const { return &kAddClientResponseSpec; }

// Record k at body offset 24 * k; the records may hold zero bytes, so the body goes by its
// length, never as text.
int32_t CDnsNotifyRequest::encode() {
  if (setUri({}) < 0) return cmd_result::kFailed;
  return setBodyAndSerialize(std::string_view(reinterpret_cast<const char*>(records), sizeof records),
                             kContentTypeOctetStream);
}

int32_t CDnsNotifyRequest::decodeMessage(const char* bytes, int32_t length) {
  const int32_t consumed = parseReceived(bytes, length, BodyCompletion::kWhole);
  if (consumed < 0) return consumed;
  // A shorter body than the four records leaves the rest cleared rather than reading what
  // an earlier message left in the buffer.
  const std::string_view received = receivedBody();
  std::memset(records, 0, sizeof records);
  std::memcpy(records, received.data(), std::min(received.size(), sizeof records));
  return consumed;
}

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
