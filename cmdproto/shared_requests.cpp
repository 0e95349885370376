/*
 * Describes the bodies of the shared request classes as constant tables: field arrays bind body
 * keys to members, layouts add the body kind, and each messageLayout() hands out the address of
 * its layout. Classes without further code here leave encoding and decoding to CCmdRequest, which
 * works from that layout. CNoParamRequest and CGetConfigRequest step outside this: both run
 * parseReceived() first and then pick values out of the received text themselves, and
 * CGetConfigRequest also builds its own URI when encoding.
 */
#include "cmdproto/shared_requests.h"

#include <cstdio>
#include <cstring>

#include "cmdproto/field_codec.h"
#include "cmdproto/form_codec.h"
#include "foundation/text_util.h"

namespace rv {
namespace {

// Bound to the member in CCmdMessage, so one entry serves the tables of different request classes
// and readLoneUseless() as well.
constexpr FieldLayout kUseless = field<&CCmdMessage::useless>("useless");

// Used twice: as the layout of CNoParamRequest and as the body that CGetConfigRequest::encode()
// writes.
constexpr FieldLayout kNoParamFields[] = {kUseless};
constexpr FieldLayout kCameraSessionFields[] = {field<&CCameraSessionRequest::cameraSessionId>("cameraSessionId"),
                                                kUseless};
constexpr FieldLayout kClientSessionFields[] = {field<&CClientSessionRequest::clientSessionId>("clientSessionId"),
                                                kUseless};
// configtype travels in the URI; it is listed so generic code can fill and compare it.
constexpr FieldLayout kGetConfigFields[] = {field<&CGetConfigRequest::configtype>("configtype"), kUseless};
// Unlike its counterpart above, this configtype is an ordinary body pair: CSetConfigRequest
// overrides neither encode() nor decodeMessage(), so nothing moves it to the URI. The member is
// unsigned here and signed in CGetConfigRequest.
constexpr FieldLayout kSetConfigFields[] = {field<&CSetConfigRequest::configtype>("configtype"), kUseless};
// Binds the id declared in CIdRequest, which hides the envelope's id; naming CCmdMessage::id here
// would send the wrong member.
constexpr FieldLayout kIdFields[] = {field<&CIdRequest::id>("id")};
constexpr FieldLayout kSessionFields[] = {field<&CSessionRequest::session>("session"), kUseless};
// Differs from kSessionFields only in lacking "useless". An operation must derive from the class
// whose body matches, since the two are not interchangeable on the wire.
constexpr FieldLayout kSessionOnlyFields[] = {field<&CSessionOnlyRequest::session>("session")};
// The table has its own order, which is not the member order of CGrantRequest: id comes first
// here, clientid first there. Keep the two apart when adding a right. The channel lists are sets
// of 256 flags and carry no kPackedBits, unlike the 32 flags of a matrix output.
constexpr FieldLayout kGrantFields[] = {
    field<&CGrantRequest::id>("id"),
    field<&CGrantRequest::reserved>("reserved"),
    field<&CGrantRequest::diskspace>("diskspace"),
    field<&CGrantRequest::diskfailed>("diskfailed"),
    field<&CGrantRequest::clientid>("clientid"),
    field<&CGrantRequest::level>("level"),
    field<&CGrantRequest::ptzRight>("ptzRight"),
    field<&CGrantRequest::ptzChannel>("ptzChannel"),
    field<&CGrantRequest::configRight>("configRight"),
    field<&CGrantRequest::configChannel>("configChannel"),
    field<&CGrantRequest::alarmRight>("alarmRight"),
    field<&CGrantRequest::alarmChannel>("alarmChannel"),
    field<&CGrantRequest::statusRight>("statusRight"),
    field<&CGrantRequest::videoRight>("videoRight"),
    field<&CGrantRequest::videoChannel>("videoChannel"),
};
constexpr FieldLayout kAlarmFields[] = {
    field<&CAlarmRequest::type>("type"),
    field<&CAlarmRequest::status>("status"),
    field<&CAlarmRequest::channelno>("channelno"),
    field<&CAlarmRequest::alarmLevel>("alarmLevel"),
    field<&CAlarmRequest::alarmTime>("alarmTime"),
    field<&CAlarmRequest::devtype>("devtype"),
    field<&CAlarmRequest::id>("id"),
    field<&CAlarmRequest::message>("message"),
};
constexpr FieldLayout kDeviceStatusFields[] = {field<&CDeviceStatusRequest::status>("status"),
                                               field<&CDeviceStatusRequest::id>("id")};
// kPackedBits makes the flag set travel as a single number. With flags 0 and 3 set, output is 1 +
// 8 = 9.
constexpr FieldLayout kMatrixOutputFields[] = {
    field<&CMatrixOutputRequest::clientid>("clientid"),
    field<&CMatrixOutputRequest::output>("output", field_flag::kPackedBits),
    field<&CMatrixOutputRequest::matrixId>("matrixId"),
};
constexpr FieldLayout kRecordQueryFields[] = {
    field<&CRecordQueryRequest::id>("id"),
    field<&CRecordQueryRequest::begintime>("begintime"),
    field<&CRecordQueryRequest::endtime>("endtime"),
    field<&CRecordQueryRequest::cameraid>("cameraid"),
    field<&CRecordQueryRequest::source>("source"),
    field<&CRecordQueryRequest::type>("type"),
    field<&CRecordQueryRequest::cardinfo>("cardinfo"),
};
constexpr FieldLayout kTalkSessionFields[] = {field<&CTalkSessionRequest::cameraid>("cameraid"),
                                              field<&CTalkSessionRequest::session>("session")};

// Layouts and field arrays are constants with static storage, so the pointers returned by
// messageLayout() stay valid for the whole run and are shared by all objects of a class.
constexpr MessageLayout kNoParamLayout{BodyKind::kForm, UriForm::kPlain, 0, kNoParamFields};
constexpr MessageLayout kCameraSessionLayout{BodyKind::kForm, UriForm::kPlain, 0, kCameraSessionFields};
constexpr MessageLayout kClientSessionLayout{BodyKind::kForm, UriForm::kPlain, 0, kClientSessionFields};
constexpr MessageLayout kGetConfigLayout{BodyKind::kForm, UriForm::kPlain, 0, kGetConfigFields};
constexpr MessageLayout kSetConfigLayout{BodyKind::kForm, UriForm::kPlain, 0, kSetConfigFields};
constexpr MessageLayout kIdLayout{BodyKind::kForm, UriForm::kPlain, 0, kIdFields};
constexpr MessageLayout kSessionLayout{BodyKind::kForm, UriForm::kPlain, 0, kSessionFields};
constexpr MessageLayout kSessionOnlyLayout{BodyKind::kForm, UriForm::kPlain, 0, kSessionOnlyFields};
constexpr MessageLayout kGrantLayout{BodyKind::kForm, UriForm::kPlain, 0, kGrantFields};
constexpr MessageLayout kAlarmLayout{BodyKind::kForm, UriForm::kPlain, 0, kAlarmFields};
constexpr MessageLayout kDeviceStatusLayout{BodyKind::kForm, UriForm::kPlain, 0, kDeviceStatusFields};
// An opaque body has no field table, because the caller supplies the bytes.
constexpr MessageLayout kRawMatrixLayout{BodyKind::kOpaque};
constexpr MessageLayout kMatrixOutputLayout{BodyKind::kForm, UriForm::kPlain, 0, kMatrixOutputFields};
constexpr MessageLayout kRecordQueryLayout{BodyKind::kForm, UriForm::kPlain, 0, kRecordQueryFields};
constexpr MessageLayout kTalkSessionLayout{BodyKind::kForm, UriForm::kPlain, 0, kTalkSessionFields};

// A one-pair body is read the way such bodies have always been read: when "useless" occurs
// anywhere, the text behind the body's first "=" (at most 63 characters, trimmed) counts.
void readLoneUseless(std::string_view body, CCmdMessage& m) {
  // Without the word the member keeps the value it had; this is not reported as an error.
  if (body.find("useless") == std::string_view::npos) return;
  const size_t eq = body.find('=');
  if (eq == std::string_view::npos) return;
  // The cut to 63 characters comes before the trimming, so leading blanks use up part of the
  // limit. For "useless=" the "=" is the last character, and substr() at the end of the text
  // yields an empty view instead of throwing.
  readFieldValue(kUseless, m, trimmed(body.substr(eq + 1, 63)));
}

}  // namespace

// The operation classes in cmdproto/ops inherit these overrides, so a change to one layout changes
// the body of every operation built on that class.
const MessageLayout* CNoParamRequest::messageLayout() const { return &kNoParamLayout; }
const MessageLayout* CCameraSessionRequest::messageLayout() const { return &kCameraSessionLayout; }
const MessageLayout* CClientSessionRequest::messageLayout() const { return &kClientSessionLayout; }
const MessageLayout* CGetConfigRequest::messageLayout() const { return &kGetConfigLayout; }
const MessageLayout* CSetConfigRequest::messageLayout() const { return &kSetConfigLayout; }
const MessageLayout* CIdRequest::messageLayout() const { return &kIdLayout; }
const MessageLayout* CSessionRequest::messageLayout() const { return &kSessionLayout; }
const MessageLayout* CSessionOnlyRequest::messageLayout() const { return &kSessionOnlyLayout; }
const MessageLayout* CGrantRequest::messageLayout() const { return &kGrantLayout; }
const MessageLayout* CAlarmRequest::messageLayout() const { return &kAlarmLayout; }
const MessageLayout* CDeviceStatusRequest::messageLayout() const { return &kDeviceStatusLayout; }
const MessageLayout* CRawMatrixRequest::messageLayout() const { return &kRawMatrixLayout; }
const MessageLayout* CMatrixOutputRequest::messageLayout() const { return &kMatrixOutputLayout; }
const MessageLayout* CRecordQueryRequest::messageLayout() const { return &kRecordQueryLayout; }
const MessageLayout* CTalkSessionRequest::messageLayout() const { return &kTalkSessionLayout; }

}  // namespace rv

namespace rv {

int32_t CNoParamRequest::decodeMessage(const char* bytes, int32_t length) {
  // A negative result is passed on unchanged and no member is read from the text; otherwise the
  // count goes back to the caller, even if the body lacks "useless".
  const int32_t consumed = parseReceived(bytes, length, BodyCompletion::kWhole);
  if (consumed < 0) return consumed;
  readLoneUseless(receivedText(), *this);
  return consumed;
}

int32_t CGetConfigRequest::encode() {
  // The longest text is "?configtype=-2147483648", 23 characters and the terminator, so 32 bytes
  // are enough.
  char query[32];
  std::snprintf(query, sizeof query, "?%s=%d", "configtype", configtype);
  if (setUri(query) < 0) return cmd_result::kFailed;
  std::string form;
  // Encodes with kNoParamFields, not with the class's own layout, which would repeat configtype in
  // the body.
  if (encodeFormPairs(kNoParamFields, *this, 0, false, form) < 0) return cmd_result::kFailed;
  return setBodyAndSerialize(form, kContentTypeOctetStream);
}

int32_t CGetConfigRequest::decodeMessage(const char* bytes, int32_t length) {
  const int32_t consumed = parseReceived(bytes, length, BodyCompletion::kWhole);
  if (consumed < 0) return consumed;
  const std::string_view uri = requestUri();
  // The search starts at index 1, so a "?" as the very first character does not begin a query.
  const size_t question = uri.find('?', 1);
  if (question != std::string_view::npos) {
    std::string_view query = uri.substr(question + 1, 127);
    // A query without this word leaves configtype as it was, and decoding still succeeds.
    if (query.find("configtype") != std::string_view::npos) {
      // Drops whatever follows the first blank; with no blank, find() gives npos and the whole
      // query stays.
      query = query.substr(0, query.find(' '));
      // The value is taken behind the first "=" of the query, so configtype has to be its first
      // pair. From "/a?configtype=3" the query is "configtype=3" and the text read is "3".
      const size_t eq = query.find('=');
      if (eq != std::string_view::npos)
        configtype = static_cast<int32_t>(readUnsigned32(trimmed(query.substr(eq + 1, 63))));
    }
  }
  // The body is read independently of the URI, whether or not a configtype was found there.
  readLoneUseless(receivedText(), *this);
  return consumed;
}

}  // namespace rv
