/*
 * Describes the wire form of the talk, snapshot, record plan, file query and PTZ messages. Field
 * tables list the body keys in wire order, layouts add the body kind, the URI form and any flags,
 * and messageLayout() returns the layout that fits the class. No message here is encoded or
 * decoded by code of its own, so a change of format is a change of a table or a layout. The
 * factories at the end create the request and response objects by operation.
 */
#include "cmdproto/ops/talk_snapshot_ops.h"

namespace rv {
namespace {

using field_flag::kOptional;

// In this group only the stop-talk response lists this row. The name also exists in the recording
// operations; both are in unnamed namespaces, so they do not clash.
constexpr FieldLayout kUseless = field<&CCmdMessage::useless>("useless");

// Where rows share a line, the wire order runs left to right and then down: clientid, pointX,
// pointY, pointZ, channelno, devid, cameraid.
constexpr FieldLayout kCuSitRequestFields[] = {
    field<&CCuSitRequest::clientid>("clientid"),   field<&CCuSitRequest::pointX>("pointX"),
    field<&CCuSitRequest::pointY>("pointY"),       field<&CCuSitRequest::pointZ>("pointZ"),
    field<&CCuSitRequest::channelno>("channelno"), field<&CCuSitRequest::devid>("devid"),
    field<&CCuSitRequest::cameraid>("cameraid"),
};
constexpr FieldLayout kCuQueryFileRequestFields[] = {field<&CCuQueryFileRequest::id>("id")};
constexpr FieldLayout kCuQueryFileResponseFields[] = {
    field<&CCuQueryFileResponse::lanUrl>("lanUrl"),
    field<&CCuQueryFileResponse::wanUrl>("wanUrl"),
};
// The key is spelled autiotype in all the talk tables. It is a wire name, so correcting the
// spelling would send a different key.
constexpr FieldLayout kCuStartTalkRequestFields[] = {
    field<&CCuStartTalkRequest::cameraid>("cameraid"),
    field<&CCuStartTalkRequest::autiotype>("autiotype"),
};
// audiobit and auSampleRate are marked optional and stand last, so a body may end after url.
constexpr FieldLayout kCuStartTalkResponseFields[] = {
    field<&CCuStartTalkResponse::token>("token"),
    field<&CCuStartTalkResponse::autiotype>("autiotype"),
    field<&CCuStartTalkResponse::session>("session"),
    field<&CCuStartTalkResponse::url>("url"),
    field<&CCuStartTalkResponse::audiobit>("audiobit", kOptional),
    field<&CCuStartTalkResponse::auSampleRate>("auSampleRate", kOptional),
};
// Unlike kCuStartTalkRequestFields, this request also carries the device's address, port and login
// next to the camera and the autiotype value.
constexpr FieldLayout kStartTalkRequestFields[] = {
    field<&CStartTalkRequest::cameraid>("cameraid"), field<&CStartTalkRequest::devport>("devport"),
    field<&CStartTalkRequest::devip>("devip"),       field<&CStartTalkRequest::username>("username"),
    field<&CStartTalkRequest::userpsw>("userpsw"),   field<&CStartTalkRequest::autiotype>("autiotype"),
};
// Not simply the table of CCuStartTalkResponse plus cameraid: session comes before autiotype here
// and after it there. Each response therefore needs its own table.
constexpr FieldLayout kStartTalkResponseFields[] = {
    field<&CStartTalkResponse::token>("token"),
    field<&CStartTalkResponse::session>("session"),
    field<&CStartTalkResponse::autiotype>("autiotype"),
    field<&CStartTalkResponse::cameraid>("cameraid"),
    field<&CStartTalkResponse::url>("url"),
    field<&CStartTalkResponse::audiobit>("audiobit", kOptional),
    field<&CStartTalkResponse::auSampleRate>("auSampleRate", kOptional),
};
constexpr FieldLayout kStopTalkResponseFields[] = {field<&CStopTalkResponse::cameraid>("cameraid"), kUseless};
constexpr FieldLayout kStartSnapRequestFields[] = {
    field<&CStartSnapRequest::cameraid>("cameraid"),
    field<&CStartSnapRequest::snapType>("snapType"),
    field<&CStartSnapRequest::snapStorePath>("snapStorePath"),
    field<&CStartSnapRequest::snapPixel>("snapPixel"),
};
// The reserved row sits in the middle of the body, between snapStorePath and begintime. It has to
// stay, since removing it would change the body.
constexpr FieldLayout kTaskStartSnapRequestFields[] = {
    field<&CTaskStartSnapRequest::cameraid>("cameraid"),
    field<&CTaskStartSnapRequest::snapStorePath>("snapStorePath"),
    field<&CTaskStartSnapRequest::reserved>("reserved"),
    field<&CTaskStartSnapRequest::begintime>("begintime"),
    field<&CTaskStartSnapRequest::endtime>("endtime"),
    field<&CTaskStartSnapRequest::interval>("interval"),
    field<&CTaskStartSnapRequest::snapPixel>("snapPixel"),
};
constexpr FieldLayout kRecordPlanQueryRequestFields[] = {
    field<&CRecordPlanQueryRequest::cameraid>("cameraid"),
    field<&CRecordPlanQueryRequest::type>("type"),
};
// This is the table whose layout sets kTrailingAmp, so begintime, its last pair, is also followed
// by "&". A row added at the end would take over that position.
constexpr FieldLayout kRecordPlanAddRequestFields[] = {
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
constexpr FieldLayout kCuPtzArrangeRequestFields[] = {
    field<&CCuPtzArrangeRequest::clientid>("clientid"),
    field<&CCuPtzArrangeRequest::channelno>("channelno"),
    field<&CCuPtzArrangeRequest::command>("command"),
    field<&CCuPtzArrangeRequest::timelen>("timelen"),
    field<&CCuPtzArrangeRequest::id>("id"),
};
constexpr FieldLayout kCuPtzArrangeResponseFields[] = {
    field<&CCuPtzArrangeResponse::level>("level"),
    field<&CCuPtzArrangeResponse::clientname>("clientname"),
};
constexpr FieldLayout kCuPtzNotifyRequestFields[] = {
    field<&CCuPtzNotifyRequest::msgtype>("msgtype"),       field<&CCuPtzNotifyRequest::level>("level"),
    field<&CCuPtzNotifyRequest::channelno>("channelno"),   field<&CCuPtzNotifyRequest::id>("id"),
    field<&CCuPtzNotifyRequest::clientname>("clientname"),
};

// The defaults cover the usual request, a plain URI without flags. flags is the third parameter,
// so a layout that needs only a flag must still name the URI form.
constexpr MessageLayout form(std::span<const FieldLayout> fields, UriForm uri = UriForm::kPlain, uint8_t flags = 0) {
  return MessageLayout{BodyKind::kForm, uri, flags, fields};
}
// Takes no URI form, as the XML layouts here are all responses and use kPlain. The flags are
// therefore the second argument, not the third as in form.
constexpr MessageLayout xml(std::span<const FieldLayout> fields, uint8_t flags = 0) {
  return MessageLayout{BodyKind::kXml, UriForm::kPlain, flags, fields};
}

constexpr MessageLayout kCuSitRequestLayout = form(kCuSitRequestFields);
// The one request here that departs from the plain URI form. Leaving out the argument would
// compile and silently fall back to kPlain.
constexpr MessageLayout kCuQueryFileRequestLayout = form(kCuQueryFileRequestFields, UriForm::kQuestion);
// The only response here with a flag. xml defaults to 0, so a copy of this line without
// kIncompleteWaits would compile and lose the behaviour without notice.
constexpr MessageLayout kCuQueryFileResponseLayout = xml(kCuQueryFileResponseFields, message_flag::kIncompleteWaits);
constexpr MessageLayout kCuStartTalkRequestLayout = form(kCuStartTalkRequestFields);
constexpr MessageLayout kCuStartTalkResponseLayout = xml(kCuStartTalkResponseFields);
constexpr MessageLayout kStartTalkRequestLayout = form(kStartTalkRequestFields);
constexpr MessageLayout kStartTalkResponseLayout = xml(kStartTalkResponseFields);
constexpr MessageLayout kStopTalkResponseLayout = xml(kStopTalkResponseFields);
constexpr MessageLayout kStartSnapRequestLayout = form(kStartSnapRequestFields);
constexpr MessageLayout kTaskStartSnapRequestLayout = form(kTaskStartSnapRequestFields);
constexpr MessageLayout kRecordPlanQueryRequestLayout = form(kRecordPlanQueryRequestFields);
// With kTrailingAmp the body reads "id=1&cameraid=...&begintime=...&", where the other form
// layouts here do not ask for the closing "&". kPlain is written out only to reach the flags
// argument.
constexpr MessageLayout kRecordPlanAddRequestLayout =
    form(kRecordPlanAddRequestFields, UriForm::kPlain, message_flag::kTrailingAmp);
constexpr MessageLayout kCuPtzArrangeRequestLayout = form(kCuPtzArrangeRequestFields);
constexpr MessageLayout kCuPtzArrangeResponseLayout = xml(kCuPtzArrangeResponseFields);
constexpr MessageLayout kCuPtzNotifyRequestLayout = form(kCuPtzNotifyRequestFields);

}  // namespace

// The layouts are constants shared by all objects of a class. Class and layout are matched only by
// name in these lines, so returning the layout of another message would compile and describe the
// wrong members.
const MessageLayout* CCuSitRequest::messageLayout() const { return &kCuSitRequestLayout; }
const MessageLayout* CCuQueryFileRequest::messageLayout() const { return &kCuQueryFileRequestLayout; }
const MessageLayout* CCuQueryFileResponse::messageLayout() const { return &kCuQueryFileResponseLayout; }
const MessageLayout* CCuStartTalkRequest::messageLayout() const { return &kCuStartTalkRequestLayout; }
const MessageLayout* CCuStartTalkResponse::messageLayout() const { return &kCuStartTalkResponseLayout; }
const MessageLayout* CStartTalkRequest::messageLayout() const { return &kStartTalkRequestLayout; }
const MessageLayout* CStartTalkResponse::messageLayout() const { return &kStartTalkResponseLayout; }
const MessageLayout* CStopTalkResponse::messageLayout() const { return &kStopTalkResponseLayout; }
const MessageLayout* CStartSnapRequest::messageLayout() const { return &kStartSnapRequestLayout; }
const MessageLayout* CTaskStartSnapRequest::messageLayout() const { return &kTaskStartSnapRequestLayout; }
const MessageLayout* CRecordPlanQueryRequest::messageLayout() const { return &kRecordPlanQueryRequestLayout; }
const MessageLayout* CRecordPlanAddRequest::messageLayout() const { return &kRecordPlanAddRequestLayout; }
const MessageLayout* CCuPtzArrangeRequest::messageLayout() const { return &kCuPtzArrangeRequestLayout; }
const MessageLayout* CCuPtzArrangeResponse::messageLayout() const { return &kCuPtzArrangeResponseLayout; }
const MessageLayout* CCuPtzNotifyRequest::messageLayout() const { return &kCuPtzNotifyRequestLayout; }

// A stem can be listed without a table above. CuCloseMatrix, CloseMatrix and CuStopTalk have none,
// and StopTalk has one for its response only; the macro just needs both class names to exist. Each
// function returns an empty pointer if the allocation fails.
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
