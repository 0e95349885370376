#include "cmdproto/shared_requests.h"

#include <cstdio>
#include <cstring>

#include "cmdproto/field_codec.h"
#include "cmdproto/form_codec.h"
#include "foundation/text_util.h"

namespace rv {
namespace {

constexpr FieldSpec kUseless = field<&CCmdMessage::useless>("useless");

constexpr FieldSpec kNoParamFields[] = {kUseless};
constexpr FieldSpec kCameraSessionFields[] = {field<&CCameraSessionRequest::cameraSessionId>("cameraSessionId"),
                                              kUseless};
constexpr FieldSpec kClientSessionFields[] = {field<&CClientSessionRequest::clientSessionId>("clientSessionId"),
                                              kUseless};
// configtype travels in the URI; it is listed so generic code can fill and compare it.
constexpr FieldSpec kGetConfigFields[] = {field<&CGetConfigRequest::configtype>("configtype"), kUseless};
constexpr FieldSpec kSetConfigFields[] = {field<&CSetConfigRequest::configtype>("configtype"), kUseless};
constexpr FieldSpec kIdFields[] = {field<&CIdRequest::id>("id")};
constexpr FieldSpec kSessionFields[] = {field<&CSessionRequest::session>("session"), kUseless};
constexpr FieldSpec kSessionOnlyFields[] = {field<&CSessionOnlyRequest::session>("session")};
constexpr FieldSpec kGrantFields[] = {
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
constexpr FieldSpec kAlarmFields[] = {
    field<&CAlarmRequest::type>("type"),
    field<&CAlarmRequest::status>("status"),
    field<&CAlarmRequest::channelno>("channelno"),
    field<&CAlarmRequest::alarmLevel>("alarmLevel"),
    field<&CAlarmRequest::alarmTime>("alarmTime"),
    field<&CAlarmRequest::devtype>("devtype"),
    field<&CAlarmRequest::id>("id"),
    field<&CAlarmRequest::message>("message"),
};
constexpr FieldSpec kDeviceStatusFields[] = {field<&CDeviceStatusRequest::status>("status"),
                                             field<&CDeviceStatusRequest::id>("id")};
constexpr FieldSpec kMatrixOutputFields[] = {
    field<&CMatrixOutputRequest::clientid>("clientid"),
    field<&CMatrixOutputRequest::output>("output", field_flag::kPackedBits),
    field<&CMatrixOutputRequest::matrixId>("matrixId"),
};
constexpr FieldSpec kTalkSessionFields[] = {field<&CTalkSessionRequest::cameraid>("cameraid"),
                                            field<&CTalkSessionRequest::session>("session")};

constexpr MessageSpec kNoParamSpec{BodyKind::kForm, UriForm::kPlain, 0, kNoParamFields};
constexpr MessageSpec kCameraSessionSpec{BodyKind::kForm, UriForm::kPlain, 0, kCameraSessionFields};
constexpr MessageSpec kClientSessionSpec{BodyKind::kForm, UriForm::kPlain, 0, kClientSessionFields};
constexpr MessageSpec kGetConfigSpec{BodyKind::kForm, UriForm::kPlain, 0, kGetConfigFields};
constexpr MessageSpec kSetConfigSpec{BodyKind::kForm, UriForm::kPlain, 0, kSetConfigFields};
constexpr MessageSpec kIdSpec{BodyKind::kForm, UriForm::kPlain, 0, kIdFields};
constexpr MessageSpec kSessionSpec{BodyKind::kForm, UriForm::kPlain, 0, kSessionFields};
constexpr MessageSpec kSessionOnlySpec{BodyKind::kForm, UriForm::kPlain, 0, kSessionOnlyFields};
constexpr MessageSpec kGrantSpec{BodyKind::kForm, UriForm::kPlain, 0, kGrantFields};
constexpr MessageSpec kAlarmSpec{BodyKind::kForm, UriForm::kPlain, 0, kAlarmFields};
constexpr MessageSpec kDeviceStatusSpec{BodyKind::kForm, UriForm::kPlain, 0, kDeviceStatusFields};
constexpr MessageSpec kRawMatrixSpec{BodyKind::kOpaque};
constexpr MessageSpec kMatrixOutputSpec{BodyKind::kForm, UriForm::kPlain, 0, kMatrixOutputFields};
constexpr MessageSpec kTalkSessionSpec{BodyKind::kForm, UriForm::kPlain, 0, kTalkSessionFields};

// A one-pair body is read the way such bodies have always been read: when "useless" occurs
// anywhere, the text behind the body's first "=" (at most 63 characters, trimmed) counts.
void readLoneUseless(std::string_view body, CCmdMessage& m) {
  if (body.find("useless") == std::string_view::npos) return;
  const size_t eq = body.find('=');
  if (eq == std::string_view::npos) return;
  readFieldValue(kUseless, m, trimmed(body.substr(eq + 1, 63)));
}

}  // namespace

const MessageSpec* CNoParamRequest::messageSpec() const { return &kNoParamSpec; }
const MessageSpec* CCameraSessionRequest::messageSpec() const { return &kCameraSessionSpec; }
const MessageSpec* CClientSessionRequest::messageSpec() const { return &kClientSessionSpec; }
const MessageSpec* CGetConfigRequest::messageSpec() const { return &kGetConfigSpec; }
const MessageSpec* CSetConfigRequest::messageSpec() const { return &kSetConfigSpec; }
const MessageSpec* CIdRequest::messageSpec() const { return &kIdSpec; }
const MessageSpec* CSessionRequest::messageSpec() const { return &kSessionSpec; }
const MessageSpec* CSessionOnlyRequest::messageSpec() const { return &kSessionOnlySpec; }
const MessageSpec* CGrantRequest::messageSpec() const { return &kGrantSpec; }
const MessageSpec* CAlarmRequest::messageSpec() const { return &kAlarmSpec; }
const MessageSpec* CDeviceStatusRequest::messageSpec() const { return &kDeviceStatusSpec; }
const MessageSpec* CRawMatrixRequest::messageSpec() const { return &kRawMatrixSpec; }
const MessageSpec* CMatrixOutputRequest::messageSpec() const { return &kMatrixOutputSpec; }
const MessageSpec* CTalkSessionRequest::messageSpec() const { return &kTalkSessionSpec; }

}  // namespace rv

namespace rv {

int32_t CNoParamRequest::decodeMessage(const char* bytes, int32_t length) {
  const int32_t consumed = parseReceived(bytes, length, BodyCompletion::kWhole);
  if (consumed < 0) return consumed;
  readLoneUseless(receivedText(), *this);
  return consumed;
}

int32_t CGetConfigRequest::encode() {
  char query[32];
  std::snprintf(query, sizeof query, "?%s=%d", "configtype", configtype);
  if (setUri(query) < 0) return cmd_result::kFailed;
  std::string form;
  if (encodeFormPairs(kNoParamFields, *this, 0, false, form) < 0) return cmd_result::kFailed;
  return setBodyAndSerialize(form, kContentTypeOctetStream);
}

int32_t CGetConfigRequest::decodeMessage(const char* bytes, int32_t length) {
  const int32_t consumed = parseReceived(bytes, length, BodyCompletion::kWhole);
  if (consumed < 0) return consumed;
  const std::string_view uri = requestUri();
  const size_t question = uri.find('?', 1);
  if (question != std::string_view::npos) {
    std::string_view query = uri.substr(question + 1, 127);
    if (query.find("configtype") != std::string_view::npos) {
      query = query.substr(0, query.find(' '));
      const size_t eq = query.find('=');
      if (eq != std::string_view::npos)
        configtype = static_cast<int32_t>(readUnsigned32(trimmed(query.substr(eq + 1, 63))));
    }
  }
  readLoneUseless(receivedText(), *this);
  return consumed;
}

}  // namespace rv
