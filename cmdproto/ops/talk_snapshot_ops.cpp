#include "cmdproto/ops/talk_snapshot_ops.h"

namespace rv {
namespace {

using field_flag::kOptional;

constexpr FieldSpec kUseless = field<&CCmdMessage::useless>("useless");

constexpr FieldSpec kCuSitRequestFields[] = {
    field<&CCuSitRequest::clientid>("clientid"),   field<&CCuSitRequest::pointX>("pointX"),
    field<&CCuSitRequest::pointY>("pointY"),       field<&CCuSitRequest::pointZ>("pointZ"),
    field<&CCuSitRequest::channelno>("channelno"), field<&CCuSitRequest::devid>("devid"),
    field<&CCuSitRequest::cameraid>("cameraid"),
};
constexpr FieldSpec kCuQueryFileRequestFields[] = {field<&CCuQueryFileRequest::id>("id")};
constexpr FieldSpec kCuQueryFileResponseFields[] = {
    field<&CCuQueryFileResponse::lanUrl>("lanUrl"),
    field<&CCuQueryFileResponse::wanUrl>("wanUrl"),
};
constexpr FieldSpec kCuStartTalkRequestFields[] = {
    field<&CCuStartTalkRequest::cameraid>("cameraid"),
    field<&CCuStartTalkRequest::autiotype>("autiotype"),
};
constexpr FieldSpec kCuStartTalkResponseFields[] = {
    field<&CCuStartTalkResponse::token>("token"),
    field<&CCuStartTalkResponse::autiotype>("autiotype"),
    field<&CCuStartTalkResponse::session>("session"),
    field<&CCuStartTalkResponse::url>("url"),
    field<&CCuStartTalkResponse::audiobit>("audiobit", kOptional),
    field<&CCuStartTalkResponse::auSampleRate>("auSampleRate", kOptional),
};
constexpr FieldSpec kStartTalkRequestFields[] = {
    field<&CStartTalkRequest::cameraid>("cameraid"), field<&CStartTalkRequest::devport>("devport"),
    field<&CStartTalkRequest::devip>("devip"),       field<&CStartTalkRequest::username>("username"),
    field<&CStartTalkRequest::userpsw>("userpsw"),   field<&CStartTalkRequest::autiotype>("autiotype"),
};
constexpr FieldSpec kStartTalkResponseFields[] = {
    field<&CStartTalkResponse::token>("token"),
    field<&CStartTalkResponse::session>("session"),
    field<&CStartTalkResponse::autiotype>("autiotype"),
    field<&CStartTalkResponse::cameraid>("cameraid"),
    field<&CStartTalkResponse::url>("url"),
    field<&CStartTalkResponse::audiobit>("audiobit", kOptional),
    field<&CStartTalkResponse::auSampleRate>("auSampleRate", kOptional),
};
constexpr FieldSpec kStopTalkResponseFields[] = {field<&CStopTalkResponse::cameraid>("cameraid"), kUseless};
constexpr FieldSpec kStartSnapRequestFields[] = {
    field<&CStartSnapRequest::cameraid>("cameraid"),
    field<&CStartSnapRequest::snapType>("snapType"),
    field<&CStartSnapRequest::snapStorePath>("snapStorePath"),
    field<&CStartSnapRequest::snapPixel>("snapPixel"),
};
constexpr FieldSpec kTaskStartSnapRequestFields[] = {
    field<&CTaskStartSnapRequest::cameraid>("cameraid"),
    field<&CTaskStartSnapRequest::snapStorePath>("snapStorePath"),
    field<&CTaskStartSnapRequest::reserved>("reserved"),
    field<&CTaskStartSnapRequest::begintime>("begintime"),
    field<&CTaskStartSnapRequest::endtime>("endtime"),
    field<&CTaskStartSnapRequest::interval>("interval"),
    field<&CTaskStartSnapRequest::snapPixel>("snapPixel"),
};
constexpr FieldSpec kRecordPlanQueryRequestFields[] = {
    field<&CRecordPlanQueryRequest::cameraid>("cameraid"),
    field<&CRecordPlanQueryRequest::type>("type"),
};
constexpr FieldSpec kRecordPlanAddRequestFields[] = {
    field<&CRecordPlanAddRequest::id>("id"),
    field<&CRecordPlanAddRequest::cameraid>("cameraid"),
    field<&CRecordPlanAddRequest::devip>("devip"),
    field<&CRecordPlanAddRequest::devport>("devport"),
    field<&CRecordPlanAddRequest::devtype>("devtype"),
    field<&CRecordPlanAddRequest::username>("username"),
    field<&CRecordPlanAddRequest::userpsw>("userpsw"),
    field<&CRecordPlanAddRequest::rectype>("rectype"),
    field<&CRecordPlanAddRequest::policy>("policy"),
    field<&CRecordPlanAddRequest::policyValue>("policyValue"),
    field<&CRecordPlanAddRequest::provider>("provider"),
    field<&CRecordPlanAddRequest::model>("model"),
    field<&CRecordPlanAddRequest::mtsIp>("mtsIp"),
    field<&CRecordPlanAddRequest::mtsPort>("mtsPort"),
    field<&CRecordPlanAddRequest::begintime>("begintime"),
};
constexpr FieldSpec kCuPtzArrangeRequestFields[] = {
    field<&CCuPtzArrangeRequest::clientid>("clientid"),
    field<&CCuPtzArrangeRequest::channelno>("channelno"),
    field<&CCuPtzArrangeRequest::command>("command"),
    field<&CCuPtzArrangeRequest::timelen>("timelen"),
    field<&CCuPtzArrangeRequest::id>("id"),
};
constexpr FieldSpec kCuPtzArrangeResponseFields[] = {
    field<&CCuPtzArrangeResponse::level>("level"),
    field<&CCuPtzArrangeResponse::clientname>("clientname"),
};
constexpr FieldSpec kCuPtzNotifyRequestFields[] = {
    field<&CCuPtzNotifyRequest::msgtype>("msgtype"),       field<&CCuPtzNotifyRequest::level>("level"),
    field<&CCuPtzNotifyRequest::channelno>("channelno"),   field<&CCuPtzNotifyRequest::id>("id"),
    field<&CCuPtzNotifyRequest::clientname>("clientname"),
};

constexpr MessageSpec form(std::span<const FieldSpec> fields, UriForm uri = UriForm::kPlain, uint8_t flags = 0) {
  return MessageSpec{BodyKind::kForm, uri, flags, fields};
}
constexpr MessageSpec xml(std::span<const FieldSpec> fields, uint8_t flags = 0) {
  return MessageSpec{BodyKind::kXml, UriForm::kPlain, flags, fields};
}

constexpr MessageSpec kCuSitRequestSpec = form(kCuSitRequestFields);
constexpr MessageSpec kCuQueryFileRequestSpec = form(kCuQueryFileRequestFields, UriForm::kQuestion);
constexpr MessageSpec kCuQueryFileResponseSpec = xml(kCuQueryFileResponseFields, message_flag::kIncompleteWaits);
constexpr MessageSpec kCuStartTalkRequestSpec = form(kCuStartTalkRequestFields);
constexpr MessageSpec kCuStartTalkResponseSpec = xml(kCuStartTalkResponseFields);
constexpr MessageSpec kStartTalkRequestSpec = form(kStartTalkRequestFields);
constexpr MessageSpec kStartTalkResponseSpec = xml(kStartTalkResponseFields);
constexpr MessageSpec kStopTalkResponseSpec = xml(kStopTalkResponseFields);
constexpr MessageSpec kStartSnapRequestSpec = form(kStartSnapRequestFields);
constexpr MessageSpec kTaskStartSnapRequestSpec = form(kTaskStartSnapRequestFields);
constexpr MessageSpec kRecordPlanQueryRequestSpec = form(kRecordPlanQueryRequestFields);
constexpr MessageSpec kRecordPlanAddRequestSpec =
    form(kRecordPlanAddRequestFields, UriForm::kPlain, message_flag::kTrailingAmp);
constexpr MessageSpec kCuPtzArrangeRequestSpec = form(kCuPtzArrangeRequestFields);
constexpr MessageSpec kCuPtzArrangeResponseSpec = xml(kCuPtzArrangeResponseFields);
constexpr MessageSpec kCuPtzNotifyRequestSpec = form(kCuPtzNotifyRequestFields);

}  // namespace

const MessageSpec* CCuSitRequest::messageSpec() const { return &kCuSitRequestSpec; }
const MessageSpec* CCuQueryFileRequest::messageSpec() const { return &kCuQueryFileRequestSpec; }
const MessageSpec* CCuQueryFileResponse::messageSpec() const { return &kCuQueryFileResponseSpec; }
const MessageSpec* CCuStartTalkRequest::messageSpec() const { return &kCuStartTalkRequestSpec; }
const MessageSpec* CCuStartTalkResponse::messageSpec() const { return &kCuStartTalkResponseSpec; }
const MessageSpec* CStartTalkRequest::messageSpec() const { return &kStartTalkRequestSpec; }
const MessageSpec* CStartTalkResponse::messageSpec() const { return &kStartTalkResponseSpec; }
const MessageSpec* CStopTalkResponse::messageSpec() const { return &kStopTalkResponseSpec; }
const MessageSpec* CStartSnapRequest::messageSpec() const { return &kStartSnapRequestSpec; }
const MessageSpec* CTaskStartSnapRequest::messageSpec() const { return &kTaskStartSnapRequestSpec; }
const MessageSpec* CRecordPlanQueryRequest::messageSpec() const { return &kRecordPlanQueryRequestSpec; }
const MessageSpec* CRecordPlanAddRequest::messageSpec() const { return &kRecordPlanAddRequestSpec; }
const MessageSpec* CCuPtzArrangeRequest::messageSpec() const { return &kCuPtzArrangeRequestSpec; }
const MessageSpec* CCuPtzArrangeResponse::messageSpec() const { return &kCuPtzArrangeResponseSpec; }
const MessageSpec* CCuPtzNotifyRequest::messageSpec() const { return &kCuPtzNotifyRequestSpec; }

RV_CMD_DEFINE_FACTORIES(CuSit)
RV_CMD_DEFINE_FACTORIES(CuCloseMatrix)
RV_CMD_DEFINE_FACTORIES(CloseMatrix)
RV_CMD_DEFINE_FACTORIES(CuQueryFile)
RV_CMD_DEFINE_FACTORIES(CuStartTalk)
RV_CMD_DEFINE_FACTORIES(CuStopTalk)
RV_CMD_DEFINE_FACTORIES(StartTalk)
RV_CMD_DEFINE_FACTORIES(StopTalk)
RV_CMD_DEFINE_FACTORIES(StartSnap)
RV_CMD_DEFINE_FACTORIES(TaskStartSnap)
RV_CMD_DEFINE_FACTORIES(RecordPlanQuery)
RV_CMD_DEFINE_FACTORIES(RecordPlanAdd)
RV_CMD_DEFINE_FACTORIES(CuPtzArrange)
RV_CMD_DEFINE_FACTORIES(CuPtzNotify)

}  // namespace rv
