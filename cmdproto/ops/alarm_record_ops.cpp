/*
 * Binds the members of the alarm, record and control-output messages to their body keys, so that
 * the generic codecs can write and read them. Each field table goes into a constant MessageLayout,
 * which the class hands out through messageLayout(); requests use form pairs and responses XML
 * elements. The two record-file messages also wrap the generic decoding, because their 64-bit
 * record id needs rules a table cannot express. Tables and layouts are read-only and shared by all
 * instances of a class.
 */
#include "cmdproto/ops/alarm_record_ops.h"

namespace rv {
namespace {

using field_flag::kOptional;

// The member belongs to the base class, so the accessor casts to CCmdMessage itself and this one
// entry can stand in the table of any message class.
constexpr FieldLayout kUseless = field<&CCmdMessage::useless>("useless");

// Entry order is the order on the wire. Type and width come from the member: devid, a char[32],
// becomes a text of width 32 that keeps 31 characters, while alarmLevel becomes a number of width
// 0. The free text in message is written unescaped, so an "&" in it makes encodeFormPairs return
// -1 for the whole request.
constexpr FieldLayout kCuAlarmUpdateRequestFields[] = {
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
// Here devtype goes out before type although the class declares them the other way round. Each
// entry reaches its member through its own accessor, so reordering the members does not change the
// wire, but reordering this table does.
constexpr FieldLayout kCuQueryAlarmRequestFields[] = {
    field<&CCuQueryAlarmRequest::userId>("userId"),       field<&CCuQueryAlarmRequest::devid>("devid"),
    field<&CCuQueryAlarmRequest::channelno>("channelno"), field<&CCuQueryAlarmRequest::startTime>("startTime"),
    field<&CCuQueryAlarmRequest::endtime>("endtime"),     field<&CCuQueryAlarmRequest::alarmLevel>("alarmLevel"),
    field<&CCuQueryAlarmRequest::source>("source"),       field<&CCuQueryAlarmRequest::devtype>("devtype"),
    field<&CCuQueryAlarmRequest::type>("type"),
};
// A url may hold "=", since the reader splits at the first one: "url=x?ch=1" gives back "x?ch=1".
// With "x?ch=1&sub=0" encoding fails, because a reader would take "sub" for the next pair.
constexpr FieldLayout kStartDomainPlaybackRequestFields[] = {
    field<&CStartDomainPlaybackRequest::id>("id"),           field<&CStartDomainPlaybackRequest::cameraid>("cameraid"),
    field<&CStartDomainPlaybackRequest::devtype>("devtype"), field<&CStartDomainPlaybackRequest::url>("url"),
    field<&CStartDomainPlaybackRequest::token>("token"),
};
constexpr FieldLayout kStartDomainPlaybackResponseFields[] = {
    field<&CStartDomainPlaybackResponse::session>("session"),
    field<&CStartDomainPlaybackResponse::url>("url"),
    field<&CStartDomainPlaybackResponse::token>("token"),
    field<&CStartDomainPlaybackResponse::prot>("prot"),
};
// Form decoding leaves the member of an absent key untouched. That suits the other fields, but
// recordDBID must read 0 then, which decodeMessage below takes care of.
constexpr FieldLayout kFunRecordFileNotifyRequestFields[] = {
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
constexpr FieldLayout kFunRecordFileNotifyResponseFields[] = {
    field<&CFunRecordFileNotifyResponse::isPreSSRecord>("isPreSSRecord"),
    field<&CFunRecordFileNotifyResponse::recordDBID>("recordDBID"),
    kUseless,
};
constexpr FieldLayout kFunDevRecordStatusRequestFields[] = {field<&CFunDevRecordStatusRequest::devid>("devid")};
// devip is a char[20] and keeps at most 19 characters. An "&" in username or userpsw makes the
// encoding fail instead of cutting the value short.
constexpr FieldLayout kFunAddAutoRegCameraRequestFields[] = {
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
// Only ip is required. A missing port or time keeps the value the message already had, so a reused
// object can still show the one from an earlier decode.
constexpr FieldLayout kFunAddAutoRegCameraResponseFields[] = {
    field<&CFunAddAutoRegCameraResponse::ip>("ip"),
    field<&CFunAddAutoRegCameraResponse::port>("port", kOptional),
    field<&CFunAddAutoRegCameraResponse::time>("time", kOptional),
};
constexpr FieldLayout kCuRecQueryByAlarmRequestFields[] = {
    field<&CCuRecQueryByAlarmRequest::id>("id"),
    field<&CCuRecQueryByAlarmRequest::alarmTime>("alarmTime"),
    field<&CCuRecQueryByAlarmRequest::planId>("planId"),
};
// The field type follows the member, so id is carried as text here while the id of
// CCuRecQueryByAlarmRequest is a number. Changing a member's type changes its wire conversion
// without any edit to the table.
constexpr FieldLayout kCuControlOutRequestFields[] = {
    field<&CCuControlOutRequest::id>("id"),
    field<&CCuControlOutRequest::channelno>("channelno"),
    field<&CCuControlOutRequest::clientid>("clientid"),
    field<&CCuControlOutRequest::command>("command"),
};
// clientname and level may be missing, but the closing useless element has no kOptional and must
// be there.
constexpr FieldLayout kCuControlOutResponseFields[] = {
    field<&CCuControlOutResponse::clientname>("clientname", kOptional),
    field<&CCuControlOutResponse::level>("level", kOptional),
    kUseless,
};

// The layout keeps only a span, so the table passed in must have static storage, as the arrays
// above do. decodeOrder stays empty, which makes readOrder() return the encode order.
constexpr MessageLayout form(std::span<const FieldLayout> fields) {
  return MessageLayout{BodyKind::kForm, UriForm::kPlain, 0, fields};
}
constexpr MessageLayout xml(std::span<const FieldLayout> fields) {
  return MessageLayout{BodyKind::kXml, UriForm::kPlain, 0, fields};
}

constexpr MessageLayout kCuAlarmUpdateRequestLayout = form(kCuAlarmUpdateRequestFields);
constexpr MessageLayout kCuQueryAlarmRequestLayout = form(kCuQueryAlarmRequestFields);
constexpr MessageLayout kStartDomainPlaybackRequestLayout = form(kStartDomainPlaybackRequestFields);
constexpr MessageLayout kStartDomainPlaybackResponseLayout = xml(kStartDomainPlaybackResponseFields);
constexpr MessageLayout kFunRecordFileNotifyRequestLayout = form(kFunRecordFileNotifyRequestFields);
constexpr MessageLayout kFunRecordFileNotifyResponseLayout = xml(kFunRecordFileNotifyResponseFields);
constexpr MessageLayout kFunDevRecordStatusRequestLayout = form(kFunDevRecordStatusRequestFields);
constexpr MessageLayout kFunAddAutoRegCameraRequestLayout = form(kFunAddAutoRegCameraRequestFields);
constexpr MessageLayout kFunAddAutoRegCameraResponseLayout = xml(kFunAddAutoRegCameraResponseFields);
constexpr MessageLayout kCuRecQueryByAlarmRequestLayout = form(kCuRecQueryByAlarmRequestFields);
constexpr MessageLayout kCuControlOutRequestLayout = form(kCuControlOutRequestFields);
constexpr MessageLayout kCuControlOutResponseLayout = xml(kCuControlOutResponseFields);

}  // namespace

// The returned pointer refers to a constant that lives as long as the program; callers neither
// free it nor get a copy of their own.
const MessageLayout* CCuAlarmUpdateRequest::messageLayout() const { return &kCuAlarmUpdateRequestLayout; }
const MessageLayout* CCuQueryAlarmRequest::messageLayout() const { return &kCuQueryAlarmRequestLayout; }
const MessageLayout* CStartDomainPlaybackRequest::messageLayout() const { return &kStartDomainPlaybackRequestLayout; }
const MessageLayout* CStartDomainPlaybackResponse::messageLayout() const { return &kStartDomainPlaybackResponseLayout; }
const MessageLayout* CFunRecordFileNotifyRequest::messageLayout() const { return &kFunRecordFileNotifyRequestLayout; }
const MessageLayout* CFunRecordFileNotifyResponse::messageLayout() const { return &kFunRecordFileNotifyResponseLayout; }
const MessageLayout* CFunDevRecordStatusRequest::messageLayout() const { return &kFunDevRecordStatusRequestLayout; }
const MessageLayout* CFunAddAutoRegCameraRequest::messageLayout() const { return &kFunAddAutoRegCameraRequestLayout; }
const MessageLayout* CFunAddAutoRegCameraResponse::messageLayout() const { return &kFunAddAutoRegCameraResponseLayout; }
const MessageLayout* CCuRecQueryByAlarmRequest::messageLayout() const { return &kCuRecQueryByAlarmRequestLayout; }
const MessageLayout* CCuControlOutRequest::messageLayout() const { return &kCuControlOutRequestLayout; }
const MessageLayout* CCuControlOutResponse::messageLayout() const { return &kCuControlOutResponseLayout; }

// The record id is taken once all pairs are read: absent, it reads 0 rather than keeping
// a value from before.
int32_t CFunRecordFileNotifyRequest::decodeMessage(const char* bytes, int32_t length) {
  // Saved first because the next line overwrites the member before it is known whether the bytes
  // decode.
  const int64_t held = recordDBID;
  // Must come before decoding: the form reader only stores keys it finds, so this 0 is what
  // remains when "recordDBID" is absent.
  recordDBID = 0;
  const int32_t consumed = decodeDeclared(bytes, length);
  // A negative result means no message was taken, so the earlier id comes back. With 7 stored
  // before, a complete body without the key ends at 0, while a result of -1 ends at 7. The other
  // fields are not put back here.
  if (consumed < 0) recordDBID = held;
  return consumed;
}

// A body that lacks any of its three elements leaves recordDBID as it was, even when the
// "recordDBID" element itself was there.
int32_t CFunRecordFileNotifyResponse::decodeMessage(const char* bytes, int32_t length) {
  // No zero is set first, unlike in the request: the element is required, so a successful decode
  // has always stored a new value.
  const int64_t held = recordDBID;
  const int32_t consumed = decodeDeclared(bytes, length);
  // recordDBID stands before the last element, so it can already be overwritten when that one
  // turns out to be missing.
  if (consumed < 0) recordDBID = held;
  return consumed;
}

// Each stem must be spelled as in the operation list, since the table there takes the addresses of
// functions such as createCuAlarmUpdateRequest and createCuAlarmUpdateResponse.
RV_CMD_DEFINE_FACTORIES(CuAlarmUpdate)
RV_CMD_DEFINE_FACTORIES(CuQueryAlarm)
RV_CMD_DEFINE_FACTORIES(StartDomainPlayback)
RV_CMD_DEFINE_FACTORIES(FunRecordFileNotify)
RV_CMD_DEFINE_FACTORIES(FunDevRecordStatus)
RV_CMD_DEFINE_FACTORIES(FunAddAutoRegCamera)
RV_CMD_DEFINE_FACTORIES(CuRecQueryByAlarm)
RV_CMD_DEFINE_FACTORIES(CuControlOut)

}  // namespace rv
