/*
 * Maps the keys of the client operations onto message members and turns those messages into HTTP
 * text and back. Field tables pair each key with a member, a layout adds the kind of body, and
 * messageLayout() hands that layout to the shared codec. Messages that do not fit the scheme do
 * the work themselves: cuGetFile and cuGetUserGroups carry their pairs in the URI, and the group
 * list is a repeated XML element. Their encode() sets the URI or builds the body and ends in
 * setBodyAndSerialize(); their decodeMessage() calls parseReceived() first and then reads the URI
 * or body it left.
 */
#include "cmdproto/ops/client_playback_ops.h"

#include <tinyxml.h>

#include <string>
#include <string_view>

#include "cmdproto/field_codec.h"
#include "cmdproto/form_codec.h"
#include "cmdproto/xml_codec.h"
#include "cmdproto/xml_printer.h"
#include "foundation/pdu.h"
#include "platform/debug_log.h"

namespace rv {
namespace {

using field_flag::kOmitEmpty;

// Bound to the base class member, so one entry can serve in the table of any message derived from
// CCmdMessage.
constexpr FieldLayout kUseless = field<&CCmdMessage::useless>("useless");

// The tables set their own key order, independent of the order of the members in the class: here
// id comes first although username is declared first.
constexpr FieldLayout kCuSessPrepareRequestFields[] = {
    field<&CCuSessPrepareRequest::id>("id"),
    field<&CCuSessPrepareRequest::username>("username"),
};
constexpr FieldLayout kCuLoginRequestFields[] = {
    field<&CCuLoginRequest::id>("id"),
    field<&CCuLoginRequest::username>("username"),
    field<&CCuLoginRequest::password>("password"),
};
constexpr FieldLayout kCuLoginResponseFields[] = {
    field<&CCuLoginResponse::sessionkey>("sessionkey"),
    field<&CCuLoginResponse::time>("time"),
    field<&CCuLoginResponse::id>("id"),
    field<&CCuLoginResponse::expires>("expires"),
    field<&CCuLoginResponse::addr>("addr"),
};
constexpr FieldLayout kCuHeartbeatRequestFields[] = {
    field<&CCuHeartbeatRequest::id>("id"),
    field<&CCuHeartbeatRequest::expires>("expires"),
};
// Names the response's own unit, which hides CCmdMessage::unit. Binding the base member instead
// would compile as well but would fill the envelope's value from the body.
constexpr FieldLayout kCuHeartbeatResponseFields[] = {
    field<&CCuHeartbeatResponse::unit>("unit"),
    field<&CCuHeartbeatResponse::time>("time"),
    field<&CCuHeartbeatResponse::expires>("expires"),
};
// Behind the "?" of the URI.
constexpr FieldLayout kCuGetFileUriFields[] = {
    field<&CCuGetFileRequest::id>("id"),
    field<&CCuGetFileRequest::type>("type"),
    field<&CCuGetFileRequest::filename>("filename"),
};
constexpr FieldLayout kCuGetFileBodyFields[] = {kUseless};
constexpr FieldLayout kCuRequestVideoRequestFields[] = {
    field<&CCuRequestVideoRequest::cameraid>("cameraid"),
    field<&CCuRequestVideoRequest::type>("type"),
    field<&CCuRequestVideoRequest::streamtype>("streamtype"),
    field<&CCuRequestVideoRequest::msg1>("msg1", kOmitEmpty),
};
constexpr uint16_t kVideoIpKeeps = 15;
constexpr FieldLayout kCuRequestVideoResponseFields[] = {
    field<&CCuRequestVideoResponse::ip>("ip", 0, kVideoIpKeeps),
    field<&CCuRequestVideoResponse::port>("port"),
    field<&CCuRequestVideoResponse::rate>("rate"),
    field<&CCuRequestVideoResponse::type>("type"),
    field<&CCuRequestVideoResponse::stum>("stum"),
    field<&CCuRequestVideoResponse::protocol>("protocol"),
    field<&CCuRequestVideoResponse::stumport>("stumport"),
    field<&CCuRequestVideoResponse::model>("model"),
    field<&CCuRequestVideoResponse::manufacturer>("manufacturer"),
    field<&CCuRequestVideoResponse::session>("session"),
    field<&CCuRequestVideoResponse::token>("token"),
    field<&CCuRequestVideoResponse::url>("url"),
    field<&CCuRequestVideoResponse::username>("username"),
    field<&CCuRequestVideoResponse::password>("password"),
};
// The new password stands before the old one, the reverse of the class. Both members are char[64],
// so a key paired with the wrong one still compiles and shows only in the exchanged data.
constexpr FieldLayout kCuChangePasswordRequestFields[] = {
    field<&CCuChangePasswordRequest::unitId>("unitId"),
    field<&CCuChangePasswordRequest::newpassword>("newpassword"),
    field<&CCuChangePasswordRequest::oldpassword>("oldpassword"),
};
// msg2 precedes msg1 here. As with the passwords, param1 and param2 as well as msg1 and msg2 have
// equal types, so the compiler does not notice a swapped pair.
constexpr FieldLayout kCuFunMessageRequestFields[] = {
    field<&CCuFunMessageRequest::code>("code"),     field<&CCuFunMessageRequest::fromtype>("fromtype"),
    field<&CCuFunMessageRequest::totype>("totype"), field<&CCuFunMessageRequest::param1>("param1"),
    field<&CCuFunMessageRequest::param2>("param2"), field<&CCuFunMessageRequest::msg2>("msg2"),
    field<&CCuFunMessageRequest::msg1>("msg1"),
};
// Used three times: for the URI in encode(), for the URI in decodeMessage(), and in the layout
// that generic code sees.
constexpr FieldLayout kCuGetUserGroupsRequestFields[] = {field<&CCuGetUserGroupsRequest::id>("id")};
constexpr FieldLayout kCuStartPlayBackRequestFields[] = {
    field<&CCuStartPlayBackRequest::id>("id"),
    field<&CCuStartPlayBackRequest::source>("source"),
    field<&CCuStartPlayBackRequest::ssId>("ssId"),
    field<&CCuStartPlayBackRequest::handle>("handle"),
    field<&CCuStartPlayBackRequest::diskid>("diskid"),
    field<&CCuStartPlayBackRequest::cameraid>("cameraid"),
    field<&CCuStartPlayBackRequest::filename>("filename"),
};

// The span only points at the table, so a table has to outlive its layout; the constants at
// namespace scope do.
constexpr MessageLayout form(std::span<const FieldLayout> fields) {
  return MessageLayout{BodyKind::kForm, UriForm::kPlain, 0, fields};
}
constexpr MessageLayout xml(std::span<const FieldLayout> fields) {
  return MessageLayout{BodyKind::kXml, UriForm::kPlain, 0, fields};
}

constexpr MessageLayout kCuSessPrepareRequestLayout = form(kCuSessPrepareRequestFields);
constexpr MessageLayout kCuLoginRequestLayout = form(kCuLoginRequestFields);
constexpr MessageLayout kCuLoginResponseLayout = xml(kCuLoginResponseFields);
constexpr MessageLayout kCuHeartbeatRequestLayout = form(kCuHeartbeatRequestFields);
constexpr MessageLayout kCuHeartbeatResponseLayout = xml(kCuHeartbeatResponseFields);
constexpr MessageLayout kCuRequestVideoRequestLayout = form(kCuRequestVideoRequestFields);
constexpr MessageLayout kCuRequestVideoResponseLayout = xml(kCuRequestVideoResponseFields);
constexpr MessageLayout kCuChangePasswordRequestLayout = form(kCuChangePasswordRequestFields);
constexpr MessageLayout kCuFunMessageRequestLayout = form(kCuFunMessageRequestFields);
// Written out because form() would set UriForm::kPlain, while the pairs of this request stand
// behind a "?".
constexpr MessageLayout kCuGetUserGroupsRequestLayout{BodyKind::kForm, UriForm::kQuestion, 0,
                                                      kCuGetUserGroupsRequestFields};
// Has no field table, so neither of the request's two buffers is reached through the layout.
constexpr MessageLayout kCuUploadMonitorPlayRequestLayout{BodyKind::kOpaque};
constexpr MessageLayout kCuStartPlayBackRequestLayout = form(kCuStartPlayBackRequestFields);

// The pairs behind the first "?" of a received request URI; false when it has none.
bool readUriQuery(std::string_view uri, std::span<const FieldLayout> fields, CCmdMessage& m) {
  // Only the first "?" separates, so a later one stays part of a value:
  // "/cuGetFile?id=7&type=2&filename=a?b" yields the filename "a?b". A URI ending in "?" gives an
  // empty query and still returns true; the result tells whether a "?" was there, not which pairs
  // were found.
  const size_t question = uri.find('?');
  if (question == std::string_view::npos) return false;
  decodeFormPairs(fields, m, uri.substr(question + 1));
  return true;
}

}  // namespace

// Each override returns the address of a constant that lasts as long as the program and is shared
// by all objects of the class; callers never free it.
const MessageLayout* CCuSessPrepareRequest::messageLayout() const { return &kCuSessPrepareRequestLayout; }
const MessageLayout* CCuLoginRequest::messageLayout() const { return &kCuLoginRequestLayout; }
const MessageLayout* CCuLoginResponse::messageLayout() const { return &kCuLoginResponseLayout; }
const MessageLayout* CCuHeartbeatRequest::messageLayout() const { return &kCuHeartbeatRequestLayout; }
const MessageLayout* CCuHeartbeatResponse::messageLayout() const { return &kCuHeartbeatResponseLayout; }
const MessageLayout* CCuRequestVideoRequest::messageLayout() const { return &kCuRequestVideoRequestLayout; }
const MessageLayout* CCuRequestVideoResponse::messageLayout() const { return &kCuRequestVideoResponseLayout; }
const MessageLayout* CCuChangePasswordRequest::messageLayout() const { return &kCuChangePasswordRequestLayout; }
const MessageLayout* CCuFunMessageRequest::messageLayout() const { return &kCuFunMessageRequestLayout; }
const MessageLayout* CCuGetUserGroupsRequest::messageLayout() const { return &kCuGetUserGroupsRequestLayout; }
const MessageLayout* CCuUploadMonitorPlayRequest::messageLayout() const { return &kCuUploadMonitorPlayRequestLayout; }
const MessageLayout* CCuStartPlayBackRequest::messageLayout() const { return &kCuStartPlayBackRequestLayout; }

// GET http://<server>:<port>/cuGetFile?id=<n>&type=<n>&filename=<text>   body: useless=<text>
// The URI pairs refuse blanks, which would end the request line's URI. A reader keeps only
// the first kMaxLineChars of the request line, so a URI reaching past them is refused too:
// it would arrive with its filename cut.
int32_t CCuGetFileRequest::encode() {
  std::string query = "?";
  // Appends to the "?" already in the string. The argument true turns on the refusal of blanks;
  // the body below passes false, since a blank does no harm there.
  if (encodeFormPairs(kCuGetFileUriFields, *this, 0, true, query) < 0) return cmd_result::kFailed;
  if (setUri(query) < 0) return cmd_result::kFailed;
  constexpr std::string_view kMethod = "GET ";
  // Measured after setUri(), because server and port count towards the line too. With "GET "
  // taking 4 characters, a URI of kMaxLineChars - 4 still passes and one more is refused. The
  // protocol version behind the URI is left out of the sum: cutting it does not touch the
  // filename.
  if (kMethod.size() + requestUri().size() > static_cast<size_t>(CPDU::kMaxLineChars)) {
    platform::debugPrint("cuGetFile: request line of %zu characters exceeds %d\n", kMethod.size() + requestUri().size(),
                         CPDU::kMaxLineChars);
    return cmd_result::kFailed;
  }
  std::string body;
  if (encodeFormPairs(kCuGetFileBodyFields, *this, 0, false, body) < 0) return cmd_result::kFailed;
  return setBodyAndSerialize(body, kContentTypeOctetStream);
}

int32_t CCuGetFileRequest::decodeMessage(const char* bytes, int32_t length) {
  // Has to come before the query is read, as it is what puts the received URI into requestUri().
  const int32_t consumed = parseReceived(bytes, length, BodyCompletion::kWhole);
  if (consumed < 0) return consumed;
  return readUriQuery(requestUri(), kCuGetFileUriFields, *this) ? consumed : cmd_result::kFailed;
}

// GET http://<server>:<port>/cuGetUserGroups?id=<n>, Content-Length 0.
int32_t CCuGetUserGroupsRequest::encode() {
  // The single pair is a 32-bit number of at most 10 digits, so there is no free text that could
  // stretch the request line as a filename can.
  std::string query = "?";
  if (encodeFormPairs(kCuGetUserGroupsRequestFields, *this, 0, true, query) < 0) return cmd_result::kFailed;
  if (setUri(query) < 0) return cmd_result::kFailed;
  return setBodyAndSerialize({}, kNoContentType);
}

int32_t CCuGetUserGroupsRequest::decodeMessage(const char* bytes, int32_t length) {
  const int32_t consumed = parseReceived(bytes, length, BodyCompletion::kWhole);
  if (consumed < 0) return consumed;
  return readUriQuery(requestUri(), kCuGetUserGroupsRequestFields, *this) ? consumed : cmd_result::kFailed;
}

int32_t CCuGetUserGroupsResponse::encode() {
  // groupCount is a public member the caller sets. 32 passes; 33 would make the loop below read
  // past the end of groupid.
  if (groupCount > kMaxGroups) {
    platform::debugPrint("cuGetUserGroups: count %u exceeds %zu groups\n", static_cast<unsigned>(groupCount),
                         kMaxGroups);
    return cmd_result::kFailed;
  }
  TiXmlDocument doc;
  // LinkEndChild() hands ownership to the parent, so doc frees the whole tree when it goes out of
  // scope, on the failing return too. None of these nodes may be deleted by hand.
  doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  auto* root = new TiXmlElement("body");
  doc.LinkEndChild(root);
  auto* groups = new TiXmlElement("groups");
  root->LinkEndChild(groups);
  // With a count of 0 the groups element stays empty, which decodeMessage() reads back as no
  // group.
  for (size_t i = 0; i < groupCount; ++i) {
    auto* element = new TiXmlElement("groupid");
    element->LinkEndChild(new TiXmlText(std::to_string(groupid[i]).c_str()));
    groups->LinkEndChild(element);
  }
  std::string body(static_cast<size_t>(CPDU::kMaxBodyBytes), '\0');
  if (!printDocument(doc, body.data(), body.size())) return cmd_result::kFailed;
  // The buffer starts as kMaxBodyBytes zero bytes and the text fills only its front. Cutting at
  // the first zero keeps the padding out of the body and its length.
  body.resize(std::char_traits<char>::length(body.c_str()));
  return setBodyAndSerialize(body, kContentTypeXml);
}

int32_t CCuGetUserGroupsResponse::decodeMessage(const char* bytes, int32_t length) {
  const int32_t consumed = parseReceived(bytes, length, BodyCompletion::kWholeOrWait);
  // Zero and negative results go back unchanged, so the caller can tell waiting from failure. The
  // groups of an earlier decode are still intact at this point.
  if (consumed <= 0) return consumed;
  // Without the reset, a reused object would add the new ids behind the old ones.
  groupCount = 0;
  TiXmlDocument doc;
  // The returned element lives inside doc, which therefore has to stay in scope until the loop is
  // done.
  const TiXmlElement* body = parseXmlBody(receivedBody(), doc);
  if (!body) return cmd_result::kFailed;
  const TiXmlElement* groups = body->FirstChildElement("groups");
  if (!groups) return consumed;
  for (const TiXmlElement* e = groups->FirstChildElement("groupid"); e && groupCount < kMaxGroups;
       e = e->NextSiblingElement("groupid")) {
    const char* text = elementText(*e);
    // Skipping before the increment leaves no gap: the elements 5, empty, 9 give groupid {5, 9}
    // and a count of 2. The limit of 32 thus applies to stored ids, not to elements seen.
    if (!text) continue;
    groupid[groupCount++] = readUnsigned32(text);
  }
  return consumed;
}

// One line for each operation from 40 to 53, in the order of the declarations in the header. The
// argument is the class name without its leading C and without Request or Response.
RV_CMD_DEFINE_FACTORIES(CuSessPrepare)
RV_CMD_DEFINE_FACTORIES(CuLogin)
RV_CMD_DEFINE_FACTORIES(CuLogout)
RV_CMD_DEFINE_FACTORIES(CuHeartbeat)
RV_CMD_DEFINE_FACTORIES(CuGetFile)
RV_CMD_DEFINE_FACTORIES(CuRequestVideo)
RV_CMD_DEFINE_FACTORIES(CuChangePassword)
RV_CMD_DEFINE_FACTORIES(CuFunMessage)
RV_CMD_DEFINE_FACTORIES(CuGetUserGroups)
RV_CMD_DEFINE_FACTORIES(CuUploadMonitorPlay)
RV_CMD_DEFINE_FACTORIES(CuStopVideo)
RV_CMD_DEFINE_FACTORIES(CuQueryRecord)
RV_CMD_DEFINE_FACTORIES(CuStartPlayBack)
RV_CMD_DEFINE_FACTORIES(CuStopPlayBack)

}  // namespace rv
