/*
 * Describes the bodies of the recorder, client-grant, device-status and pan/tilt operations as
 * field tables and hands them to the shared codec through messageLayout(). Requests with a table
 * here travel as form pairs, responses as XML. Two responses, CDmsAddClientResponse and
 * CCuConnectToDMSResponse, decode themselves, because their reader must tell a value that was sent
 * from one left out. Both clear their presence flags, call parseReceived(), and then let
 * decodeXmlNoting() fill the members and set the flags.
 */
#include "cmdproto/ops/control_service_ops.h"

#include <tinyxml.h>

#include <initializer_list>
#include <utility>

#include "cmdproto/xml_codec.h"

namespace rv {
namespace {

using field_flag::kOptional;

// Copied into the tables below that list it, so it has to be defined ahead of them.
constexpr FieldLayout kUseless = field<&CCmdMessage::useless>("useless");

constexpr FieldLayout kAddDvrRequestFields[] = {
    field<&CAddDvrRequest::port>("port"),         field<&CAddDvrRequest::streamtype>("streamtype"),
    field<&CAddDvrRequest::model>("model"),       field<&CAddDvrRequest::ip>("ip"),
    field<&CAddDvrRequest::username>("username"), field<&CAddDvrRequest::userpsw>("userpsw"),
    field<&CAddDvrRequest::provider>("provider"), field<&CAddDvrRequest::id>("id"),
    field<&CAddDvrRequest::devtype>("devtype"),   kUseless,
};
constexpr FieldLayout kDmsDeleteClientRequestFields[] = {
    field<&CDmsDeleteClientRequest::session>("session"),
    field<&CDmsDeleteClientRequest::clientid>("clientid"),
};
constexpr FieldLayout kDmsAddClientRequestFields[] = {
    field<&CDmsAddClientRequest::token>("token"),
    field<&CDmsAddClientRequest::clientid>("clientid"),
    field<&CDmsAddClientRequest::clientname>("clientname"),
};
// port and prot are two different keys with a member each, not one key spelled twice. clientid and
// token are optional, so a response without them can still decode; decodeMessage() records in
// clientidPresent and tokenPresent whether they came.
constexpr FieldLayout kDmsAddClientResponseFields[] = {
    field<&CDmsAddClientResponse::ip>("ip"),
    field<&CDmsAddClientResponse::devip>("devip"),
    field<&CDmsAddClientResponse::port>("port"),
    field<&CDmsAddClientResponse::prot>("prot"),
    field<&CDmsAddClientResponse::session>("session"),
    field<&CDmsAddClientResponse::devport>("devport"),
    field<&CDmsAddClientResponse::clientid>("clientid", kOptional),
    field<&CDmsAddClientResponse::token>("token", kOptional),
};
constexpr FieldLayout kDmsCancelGrantRequestFields[] = {
    field<&CDmsCancelGrantRequest::session>("session"),
    field<&CDmsCancelGrantRequest::clientid>("clientid"),
    field<&CDmsCancelGrantRequest::cameraid>("cameraid"),
};
constexpr FieldLayout kDmsGrantClientResponseFields[] = {
    field<&CDmsGrantClientResponse::session>("session"),
    kUseless,
};
constexpr FieldLayout kCuGetDeviceStatusRequestFields[] = {
    field<&CCuGetDeviceStatusRequest::type>("type"),
    field<&CCuGetDeviceStatusRequest::id>("id"),
};
constexpr FieldLayout kCuGetDeviceStatusResponseFields[] = {
    field<&CCuGetDeviceStatusResponse::status>("status"),
};
constexpr FieldLayout kCuPtzRequestFields[] = {
    field<&CCuPtzRequest::direct>("direct"),
    field<&CCuPtzRequest::step>("step"),
    field<&CCuPtzRequest::clientid>("clientid"),
    field<&CCuPtzRequest::channelno>("channelno"),
    field<&CCuPtzRequest::id>("id"),
};
constexpr FieldLayout kCuConnectToDMSRequestFields[] = {
    field<&CCuConnectToDMSRequest::clientid>("clientid"),
    field<&CCuConnectToDMSRequest::token>("token"),
};

// This helper and xml() sit in the unnamed namespace, so functions of the same name in other
// sources do not clash with them.
constexpr MessageLayout form(std::span<const FieldLayout> fields) {
  return MessageLayout{BodyKind::kForm, UriForm::kPlain, 0, fields};
}
constexpr MessageLayout xml(std::span<const FieldLayout> fields) {
  return MessageLayout{BodyKind::kXml, UriForm::kPlain, 0, fields};
}

constexpr MessageLayout kAddDvrRequestLayout = form(kAddDvrRequestFields);
constexpr MessageLayout kDmsDeleteClientRequestLayout = form(kDmsDeleteClientRequestFields);
constexpr MessageLayout kDmsAddClientRequestLayout = form(kDmsAddClientRequestFields);
constexpr MessageLayout kDmsAddClientResponseLayout = xml(kDmsAddClientResponseFields);
constexpr MessageLayout kDmsCancelGrantRequestLayout = form(kDmsCancelGrantRequestFields);
constexpr MessageLayout kDmsGrantClientResponseLayout = xml(kDmsGrantClientResponseFields);
constexpr MessageLayout kCuGetDeviceStatusRequestLayout = form(kCuGetDeviceStatusRequestFields);
constexpr MessageLayout kCuGetDeviceStatusResponseLayout = xml(kCuGetDeviceStatusResponseFields);
constexpr MessageLayout kCuPtzRequestLayout = form(kCuPtzRequestFields);
constexpr MessageLayout kCuConnectToDMSRequestLayout = form(kCuConnectToDMSRequestFields);

using Tracked = std::initializer_list<std::pair<const char*, bool*>>;

// Decodes an XML body like the generic codec and reports, for each tracked element, whether
// it was there with a value. A value the agent copies into its own state must not turn into
// a silent 0 when the peer left it out. 0 or -1; the flags are false after a failure.
int32_t decodeXmlNoting(std::span<const FieldLayout> fields, CCmdMessage& m, std::string_view text, Tracked tracked) {
  // Clearing comes before parsing because the failing return lies between the two loops; that is
  // what leaves the flags false after a failure.
  for (const auto& [name, present] : tracked) *present = false;
  TiXmlDocument doc;
  const TiXmlElement* body = parseXmlBody(text, doc);
  // The null test must stay on the left: it keeps *body from being evaluated when the text has no
  // usable body element.
  if (!body || decodeXmlFields(fields, m, *body) < 0) return -1;
  for (const auto& [name, present] : tracked) {
    // Looks only at direct children of the body, and at the first one of that name.
    // <token>0</token> sets the flag and leaves token at 0, while <token></token> or no element at
    // all leaves the flag false, so a 0 that was sent can be told from a missing one.
    const TiXmlElement* element = body->FirstChildElement(name);
    *present = element && elementText(*element);
  }
  return 0;
}

}  // namespace

// The layouts are constants shared by all objects of a class, so the returned pointer stays valid
// and is not the caller's to free.
const MessageLayout* CAddDvrRequest::messageLayout() const { return &kAddDvrRequestLayout; }
const MessageLayout* CDmsDeleteClientRequest::messageLayout() const { return &kDmsDeleteClientRequestLayout; }
const MessageLayout* CDmsAddClientRequest::messageLayout() const { return &kDmsAddClientRequestLayout; }
const MessageLayout* CDmsAddClientResponse::messageLayout() const { return &kDmsAddClientResponseLayout; }
const MessageLayout* CDmsCancelGrantRequest::messageLayout() const { return &kDmsCancelGrantRequestLayout; }
const MessageLayout* CDmsGrantClientResponse::messageLayout() const { return &kDmsGrantClientResponseLayout; }
const MessageLayout* CCuGetDeviceStatusRequest::messageLayout() const { return &kCuGetDeviceStatusRequestLayout; }
const MessageLayout* CCuGetDeviceStatusResponse::messageLayout() const { return &kCuGetDeviceStatusResponseLayout; }
const MessageLayout* CCuPtzRequest::messageLayout() const { return &kCuPtzRequestLayout; }
const MessageLayout* CCuConnectToDMSRequest::messageLayout() const { return &kCuConnectToDMSRequestLayout; }

int32_t CDmsAddClientResponse::decodeMessage(const char* bytes, int32_t length) {
  // decodeXmlNoting() clears the flags too, but it is not reached when parseReceived() returns 0
  // or less. Without this line a reused object would then still report the values of its previous
  // message as present.
  clientidPresent = tokenPresent = false;
  const int32_t consumed = parseReceived(bytes, length, BodyCompletion::kWhole);
  if (consumed <= 0) return consumed;
  // The names must match the keys in the field table; a misspelled one would compile and simply
  // report its value as missing. Keeping the list in a named variable also keeps its underlying
  // array alive during the call.
  const Tracked tracked = {{"clientid", &clientidPresent}, {"token", &tokenPresent}};
  // The helper's -1 becomes cmd_result::kFailed, otherwise the byte count is passed on. A body
  // with clientid 7 and no token succeeds with clientidPresent true and tokenPresent false.
  return decodeXmlNoting(kDmsAddClientResponseFields, *this, receivedBody(), tracked) < 0 ? cmd_result::kFailed
                                                                                          : consumed;
}

// Same steps as in CDmsAddClientResponse, with the session as the one tracked value.
int32_t CCuConnectToDMSResponse::decodeMessage(const char* bytes, int32_t length) {
  sessionPresent = false;
  const int32_t consumed = parseReceived(bytes, length, BodyCompletion::kWhole);
  if (consumed <= 0) return consumed;
  const Tracked tracked = {{"session", &sessionPresent}};
  // Takes the fields from the message's own layout in its read order, so a change to that layout
  // takes effect here as well. The key "session" above has to stay in step with it.
  return decodeXmlNoting(messageLayout()->readOrder(), *this, receivedBody(), tracked) < 0 ? cmd_result::kFailed
                                                                                           : consumed;
}

// Operations without a table above, such as DeleteDvr or CuAlarm, need their line here just as
// much as the others.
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
