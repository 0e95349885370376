#include "cmdproto/ops/alarm_record_ops.h"

namespace rv {
namespace {

using field_flag::kOptional;

constexpr FieldSpec kUseless = field<&CCmdMessage::useless>("useless");

constexpr FieldSpec kCuAlarmUpdateRequestFields[] = {
    field<&CCuAlarmUpdateRequest::channelno>("channelno"),
    field<&CCuAlarmUpdateRequest::devid>("devid"),
    field<&CCuAlarmUpdateRequest::type>("type"),
    field<&CCuAlarmUpdateRequest::status>("status"),
    field<&CCuAlarmUpdateRequest::alarmLevel>("alarmLevel"),
    field<&CCuAlarmUpdateRequest::alarmTime>("alarmTime"),
    field<&CCuAlarmUpdateRequest::userId>("userId"),
    field<&CCuAlarmUpdateRequest::username>("username"),
    field<&CCuAlarmUpdateRequest::confirmTime>("confirmTime"),
    field<&CCuAlarmUpdateRequest::message>("message"),
};
constexpr FieldSpec kCuQueryAlarmRequestFields[] = {
    field<&CCuQueryAlarmRequest::userId>("userId"),       field<&CCuQueryAlarmRequest::devid>("devid"),
    field<&CCuQueryAlarmRequest::channelno>("channelno"), field<&CCuQueryAlarmRequest::startTime>("startTime"),
    field<&CCuQueryAlarmRequest::endtime>("endtime"),     field<&CCuQueryAlarmRequest::alarmLevel>("alarmLevel"),
    field<&CCuQueryAlarmRequest::source>("source"),       field<&CCuQueryAlarmRequest::devtype>("devtype"),
    field<&CCuQueryAlarmRequest::type>("type"),
};
constexpr FieldSpec kStartDomainPlaybackRequestFields[] = {
    field<&CStartDomainPlaybackRequest::id>("id"),           field<&CStartDomainPlaybackRequest::cameraid>("cameraid"),
    field<&CStartDomainPlaybackRequest::devtype>("devtype"), field<&CStartDomainPlaybackRequest::url>("url"),
    field<&CStartDomainPlaybackRequest::token>("token"),
};
constexpr FieldSpec kStartDomainPlaybackResponseFields[] = {
    field<&CStartDomainPlaybackResponse::session>("session"),
    field<&CStartDomainPlaybackResponse::url>("url"),
    field<&CStartDomainPlaybackResponse::token>("token"),
    field<&CStartDomainPlaybackResponse::prot>("prot"),
};
constexpr FieldSpec kFunRecordFileNotifyRequestFields[] = {
    field<&CFunRecordFileNotifyRequest::isPreSSRecord>("isPreSSRecord"),
    field<&CFunRecordFileNotifyRequest::recordDBID>("recordDBID"),
    field<&CFunRecordFileNotifyRequest::planId>("planId"),
    field<&CFunRecordFileNotifyRequest::cameraid>("cameraid"),
    field<&CFunRecordFileNotifyRequest::rectype>("rectype"),
    field<&CFunRecordFileNotifyRequest::recmode>("recmode"),
    field<&CFunRecordFileNotifyRequest::begintime>("begintime"),
    field<&CFunRecordFileNotifyRequest::endtime>("endtime"),
    field<&CFunRecordFileNotifyRequest::handle>("handle"),
    field<&CFunRecordFileNotifyRequest::filename>("filename"),
    field<&CFunRecordFileNotifyRequest::ssId>("ssId"),
    field<&CFunRecordFileNotifyRequest::diskid>("diskid"),
    field<&CFunRecordFileNotifyRequest::fileLength>("fileLength"),
    field<&CFunRecordFileNotifyRequest::alarmTime>("alarmTime"),
};
constexpr FieldSpec kFunRecordFileNotifyResponseFields[] = {
    field<&CFunRecordFileNotifyResponse::isPreSSRecord>("isPreSSRecord"),
    field<&CFunRecordFileNotifyResponse::recordDBID>("recordDBID"),
    kUseless,
};
constexpr FieldSpec kFunDevRecordStatusRequestFields[] = {field<&CFunDevRecordStatusRequest::devid>("devid")};
constexpr FieldSpec kFunAddAutoRegCameraRequestFields[] = {
    field<&CFunAddAutoRegCameraRequest::cameraid>("cameraid"),
    field<&CFunAddAutoRegCameraRequest::devtype>("devtype"),
    field<&CFunAddAutoRegCameraRequest::devip>("devip"),
    field<&CFunAddAutoRegCameraRequest::devport>("devport"),
    field<&CFunAddAutoRegCameraRequest::username>("username"),
    field<&CFunAddAutoRegCameraRequest::userpsw>("userpsw"),
    field<&CFunAddAutoRegCameraRequest::streamtype>("streamtype"),
    field<&CFunAddAutoRegCameraRequest::protocol>("protocol"),
    field<&CFunAddAutoRegCameraRequest::keyframe>("keyframe"),
};
constexpr FieldSpec kFunAddAutoRegCameraResponseFields[] = {
    field<&CFunAddAutoRegCameraResponse::ip>("ip"),
    field<&CFunAddAutoRegCameraResponse::port>("port", kOptional),
    field<&CFunAddAutoRegCameraResponse::time>("time", kOptional),
};
constexpr FieldSpec kCuRecQueryByAlarmRequestFields[] = {
    field<&CCuRecQueryByAlarmRequest::id>("id"),
    field<&CCuRecQueryByAlarmRequest::alarmTime>("alarmTime"),
    field<&CCuRecQueryByAlarmRequest::planId>("planId"),
};
constexpr FieldSpec kCuControlOutRequestFields[] = {
    field<&CCuControlOutRequest::id>("id"),
    field<&CCuControlOutRequest::channelno>("channelno"),
    field<&CCuControlOutRequest::clientid>("clientid"),
    field<&CCuControlOutRequest::command>("command"),
};
constexpr FieldSpec kCuControlOutResponseFields[] = {
    field<&CCuControlOutResponse::clientname>("clientname", kOptional),
    field<&CCuControlOutResponse::level>("level", kOptional),
    kUseless,
};

constexpr MessageSpec form(std::span<const FieldSpec> fields) {
  return MessageSpec{BodyKind::kForm, UriForm::kPlain, 0, fields};
}
constexpr MessageSpec xml(std::span<const FieldSpec> fields) {
  return MessageSpec{BodyKind::kXml, UriForm::kPlain, 0, fields};
}

constexpr MessageSpec kCuAlarmUpdateRequestSpec = form(kCuAlarmUpdateRequestFields);
constexpr MessageSpec kCuQueryAlarmRequestSpec = form(kCuQueryAlarmRequestFields);
constexpr MessageSpec kStartDomainPlaybackRequestSpec = form(kStartDomainPlaybackRequestFields);
constexpr MessageSpec kStartDomainPlaybackResponseSpec = xml(kStartDomainPlaybackResponseFields);
constexpr MessageSpec kFunRecordFileNotifyRequestSpec = form(kFunRecordFileNotifyRequestFields);
constexpr MessageSpec kFunRecordFileNotifyResponseSpec = xml(kFunRecordFileNotifyResponseFields);
constexpr MessageSpec kFunDevRecordStatusRequestSpec = form(kFunDevRecordStatusRequestFields);
constexpr MessageSpec kFunAddAutoRegCameraRequestSpec = form(kFunAddAutoRegCameraRequestFields);
constexpr MessageSpec kFunAddAutoRegCameraResponseSpec = xml(kFunAddAutoRegCameraResponseFields);
constexpr MessageSpec kCuRecQueryByAlarmRequestSpec = form(kCuRecQueryByAlarmRequestFields);
constexpr MessageSpec kCuControlOutRequestSpec = form(kCuControlOutRequestFields);
constexpr MessageSpec kCuControlOutResponseSpec = xml(kCuControlOutResponseFields);

}  // namespace

const MessageSpec* CCuAlarmUpdateRequest::messageSpec() const { return &kCuAlarmUpdateRequestSpec; }
const MessageSpec* CCuQueryAlarmRequest::messageSpec() const { return &kCuQueryAlarmRequestSpec; }
const MessageSpec* CStartDomainPlaybackRequest::messageSpec() const { return &kStartDomainPlaybackRequestSpec; }
const MessageSpec* CStartDomainPlaybackResponse::messageSpec() const { return &kStartDomainPlaybackResponseSpec; }
const MessageSpec* CFunRecordFileNotifyRequest::messageSpec() const { return &kFunRecordFileNotifyRequestSpec; }
const MessageSpec* CFunRecordFileNotifyResponse::messageSpec() const { return &kFunRecordFileNotifyResponseSpec; }
const MessageSpec* CFunDevRecordStatusRequest::messageSpec() const { return &kFunDevRecordStatusRequestSpec; }
const MessageSpec* CFunAddAutoRegCameraRequest::messageSpec() const { return &kFunAddAutoRegCameraRequestSpec; }
const MessageSpec* CFunAddAutoRegCameraResponse::messageSpec() const { return &kFunAddAutoRegCameraResponseSpec; }
const MessageSpec* CCuRecQueryByAlarmRequest::messageSpec() const { return &kCuRecQueryByAlarmRequestSpec; }
const MessageSpec* CCuControlOutRequest::messageSpec() const { return &kCuControlOutRequestSpec; }
const MessageSpec* CCuControlOutResponse::messageSpec() const { return &kCuControlOutResponseSpec; }

// The record id is taken once all pairs are read: absent, it reads 0 rather than keeping
// a value from before.
int32_t CFunRecordFileNotifyRequest::decodeMessage(const char* bytes, int32_t length) {
  const int64_t held = recordDBID;
  recordDBID = 0;
  const int32_t consumed = decodeDeclared(bytes, length);
  if (consumed < 0) recordDBID = held;
  return consumed;
}

// A body that lacks any of its three elements leaves recordDBID as it was, even when the
// "recordDBID" element itself was there.
int32_t CFunRecordFileNotifyResponse::decodeMessage(const char* bytes, int32_t length) {
  const int64_t held = recordDBID;
  const int32_t consumed = decodeDeclared(bytes, length);
  if (consumed < 0) recordDBID = held;
  return consumed;
}

RV_CMD_DEFINE_FACTORIES(CuAlarmUpdate)
RV_CMD_DEFINE_FACTORIES(CuQueryAlarm)
RV_CMD_DEFINE_FACTORIES(StartDomainPlayback)
RV_CMD_DEFINE_FACTORIES(FunRecordFileNotify)
RV_CMD_DEFINE_FACTORIES(FunDevRecordStatus)
RV_CMD_DEFINE_FACTORIES(FunAddAutoRegCamera)
RV_CMD_DEFINE_FACTORIES(CuRecQueryByAlarm)
RV_CMD_DEFINE_FACTORIES(CuControlOut)

}  // namespace rv
