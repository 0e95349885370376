#include "cmdproto/ops/control_service_ops.h"

#include <tinyxml.h>

#include <initializer_list>
#include <utility>

#include "cmdproto/xml_codec.h"

namespace rv {
namespace {

using field_flag::kOptional;

constexpr FieldSpec kUseless = field<&CCmdMessage::useless>("useless");

constexpr FieldSpec kAddDvrRequestFields[] = {
    field<&CAddDvrRequest::port>("port"),         field<&CAddDvrRequest::streamtype>("streamtype"),
    field<&CAddDvrRequest::model>("model"),       field<&CAddDvrRequest::ip>("ip"),
    field<&CAddDvrRequest::username>("username"), field<&CAddDvrRequest::userpsw>("userpsw"),
    field<&CAddDvrRequest::provider>("provider"), field<&CAddDvrRequest::id>("id"),
    field<&CAddDvrRequest::devtype>("devtype"),   kUseless,
};
constexpr FieldSpec kDmsDeleteClientRequestFields[] = {
    field<&CDmsDeleteClientRequest::session>("session"),
    field<&CDmsDeleteClientRequest::clientid>("clientid"),
};
constexpr FieldSpec kDmsAddClientRequestFields[] = {
    field<&CDmsAddClientRequest::token>("token"),
    field<&CDmsAddClientRequest::clientid>("clientid"),
    field<&CDmsAddClientRequest::clientname>("clientname"),
};
constexpr FieldSpec kDmsAddClientResponseFields[] = {
    field<&CDmsAddClientResponse::ip>("ip"),
    field<&CDmsAddClientResponse::devip>("devip"),
    field<&CDmsAddClientResponse::port>("port"),
    field<&CDmsAddClientResponse::prot>("prot"),
    field<&CDmsAddClientResponse::session>("session"),
    field<&CDmsAddClientResponse::devport>("devport"),
    field<&CDmsAddClientResponse::clientid>("clientid", kOptional),
    field<&CDmsAddClientResponse::token>("token", kOptional),
};
constexpr FieldSpec kDmsCancelGrantRequestFields[] = {
    field<&CDmsCancelGrantRequest::session>("session"),
    field<&CDmsCancelGrantRequest::clientid>("clientid"),
    field<&CDmsCancelGrantRequest::cameraid>("cameraid"),
};
constexpr FieldSpec kDmsGrantClientResponseFields[] = {
    field<&CDmsGrantClientResponse::session>("session"),
    kUseless,
};
constexpr FieldSpec kCuGetDeviceStatusRequestFields[] = {
    field<&CCuGetDeviceStatusRequest::type>("type"),
    field<&CCuGetDeviceStatusRequest::id>("id"),
};
constexpr FieldSpec kCuGetDeviceStatusResponseFields[] = {
    field<&CCuGetDeviceStatusResponse::status>("status"),
};
constexpr FieldSpec kCuPtzRequestFields[] = {
    field<&CCuPtzRequest::direct>("direct"),
    field<&CCuPtzRequest::step>("step"),
    field<&CCuPtzRequest::clientid>("clientid"),
    field<&CCuPtzRequest::channelno>("channelno"),
    field<&CCuPtzRequest::id>("id"),
};
constexpr FieldSpec kCuConnectToDMSRequestFields[] = {
    field<&CCuConnectToDMSRequest::clientid>("clientid"),
    field<&CCuConnectToDMSRequest::token>("token"),
};

constexpr MessageSpec form(std::span<const FieldSpec> fields) {
  return MessageSpec{BodyKind::kForm, UriForm::kPlain, 0, fields};
}
constexpr MessageSpec xml(std::span<const FieldSpec> fields) {
  return MessageSpec{BodyKind::kXml, UriForm::kPlain, 0, fields};
}

constexpr MessageSpec kAddDvrRequestSpec = form(kAddDvrRequestFields);
constexpr MessageSpec kDmsDeleteClientRequestSpec = form(kDmsDeleteClientRequestFields);
constexpr MessageSpec kDmsAddClientRequestSpec = form(kDmsAddClientRequestFields);
constexpr MessageSpec kDmsAddClientResponseSpec = xml(kDmsAddClientResponseFields);
constexpr MessageSpec kDmsCancelGrantRequestSpec = form(kDmsCancelGrantRequestFields);
constexpr MessageSpec kDmsGrantClientResponseSpec = xml(kDmsGrantClientResponseFields);
constexpr MessageSpec kCuGetDeviceStatusRequestSpec = form(kCuGetDeviceStatusRequestFields);
constexpr MessageSpec kCuGetDeviceStatusResponseSpec = xml(kCuGetDeviceStatusResponseFields);
constexpr MessageSpec kCuPtzRequestSpec = form(kCuPtzRequestFields);
constexpr MessageSpec kCuConnectToDMSRequestSpec = form(kCuConnectToDMSRequestFields);

using Tracked = std::initializer_list<std::pair<const char*, bool*>>;

// Decodes an XML body like the generic codec and reports, for each tracked element, whether
// it was there with a value. A value the agent copies into its own state must not turn into
// a silent 0 when the peer left it out. 0 or -1; the flags are false after a failure.
int32_t decodeXmlNoting(std::span<const FieldSpec> fields, CCmdMessage& m, std::string_view text, Tracked tracked) {
  for (const auto& [name, present] : tracked) *present = false;
  TiXmlDocument doc;
  const TiXmlElement* body = parseXmlBody(text, doc);
  if (!body || decodeXmlFields(fields, m, *body) < 0) return -1;
  for (const auto& [name, present] : tracked) {
    const TiXmlElement* element = body->FirstChildElement(name);
    *present = element && elementText(*element);
  }
  return 0;
}

}  // namespace

const MessageSpec* CAddDvrRequest::messageSpec() const { return &kAddDvrRequestSpec; }
const MessageSpec* CDmsDeleteClientRequest::messageSpec() const { return &kDmsDeleteClientRequestSpec; }
const MessageSpec* CDmsAddClientRequest::messageSpec() const { return &kDmsAddClientRequestSpec; }
const MessageSpec* CDmsAddClientResponse::messageSpec() const { return &kDmsAddClientResponseSpec; }
const MessageSpec* CDmsCancelGrantRequest::messageSpec() const { return &kDmsCancelGrantRequestSpec; }
const MessageSpec* CDmsGrantClientResponse::messageSpec() const { return &kDmsGrantClientResponseSpec; }
const MessageSpec* CCuGetDeviceStatusRequest::messageSpec() const { return &kCuGetDeviceStatusRequestSpec; }
const MessageSpec* CCuGetDeviceStatusResponse::messageSpec() const { return &kCuGetDeviceStatusResponseSpec; }
const MessageSpec* CCuPtzRequest::messageSpec() const { return &kCuPtzRequestSpec; }
const MessageSpec* CCuConnectToDMSRequest::messageSpec() const { return &kCuConnectToDMSRequestSpec; }

int32_t CDmsAddClientResponse::decodeMessage(const char* bytes, int32_t length) {
  clientidPresent = tokenPresent = false;
  const int32_t consumed = parseReceived(bytes, length, BodyCompletion::kWhole);
  if (consumed <= 0) return consumed;
  const Tracked tracked = {{"clientid", &clientidPresent}, {"token", &tokenPresent}};
  return decodeXmlNoting(kDmsAddClientResponseFields, *this, receivedBody(), tracked) < 0 ? cmd_result::kFailed
                                                                                          : consumed;
}

int32_t CCuConnectToDMSResponse::decodeMessage(const char* bytes, int32_t length) {
  sessionPresent = false;
  const int32_t consumed = parseReceived(bytes, length, BodyCompletion::kWhole);
  if (consumed <= 0) return consumed;
  const Tracked tracked = {{"session", &sessionPresent}};
  return decodeXmlNoting(messageSpec()->readOrder(), *this, receivedBody(), tracked) < 0 ? cmd_result::kFailed
                                                                                         : consumed;
}

RV_CMD_DEFINE_FACTORIES(AddDvr)
RV_CMD_DEFINE_FACTORIES(DeleteDvr)
RV_CMD_DEFINE_FACTORIES(SuspendDvr)
RV_CMD_DEFINE_FACTORIES(ResumeDvr)
RV_CMD_DEFINE_FACTORIES(DmsDeleteClient)
RV_CMD_DEFINE_FACTORIES(DmsAddClient)
RV_CMD_DEFINE_FACTORIES(DmsCancelGrant)
RV_CMD_DEFINE_FACTORIES(DmsGrantClient)
RV_CMD_DEFINE_FACTORIES(CuAlarm)
RV_CMD_DEFINE_FACTORIES(CuGetDeviceStatus)
RV_CMD_DEFINE_FACTORIES(CuDeviceStatus)
RV_CMD_DEFINE_FACTORIES(CuPtz)
RV_CMD_DEFINE_FACTORIES(CuConnectToDMS)

}  // namespace rv
