/*
 * Maps the bodies of the settings, time-playback, data and matrix messages to class members
 * through constant tables instead of per-message code. A field array binds wire names to members,
 * form() or xml() wraps it in a layout, and a messageLayout() override hands out that layout's
 * address. The arrays must stand before the layouts, which keep only a view of them. The tables
 * are immutable and shared by all instances of a class. Operations without a table here take their
 * bodies from the shared classes.
 */
#include "cmdproto/ops/device_settings_ops.h"

namespace rv {
namespace {

using field_flag::kOptional;
using message_flag::kIncompleteWaits;

// Bound to a CCmdMessage member, so this one entry fits the tables of unrelated response classes.
constexpr FieldLayout kUseless = field<&CCmdMessage::useless>("useless");

// Array order sets the order on the wire, not the order of members in the class: cameraid is
// declared second but goes seventh, after rate.
constexpr FieldLayout kDevSetBodyFields[] = {
    field<&CDevSetBodyRequest::clientid>("clientid"), field<&CDevSetBodyRequest::channelno>("channelno"),
    field<&CDevSetBodyRequest::stream>("stream"),     field<&CDevSetBodyRequest::size>("size"),
    field<&CDevSetBodyRequest::quality>("quality"),   field<&CDevSetBodyRequest::rate>("rate"),
    field<&CDevSetBodyRequest::cameraid>("cameraid"), field<&CDevSetBodyRequest::devid>("devid"),
};
// The set body without stream, size, quality and rate; the remaining four keep their relative
// order.
constexpr FieldLayout kQueryDevSettingBodyFields[] = {
    field<&CQueryDevSettingBodyRequest::clientid>("clientid"),
    field<&CQueryDevSettingBodyRequest::channelno>("channelno"),
    field<&CQueryDevSettingBodyRequest::cameraid>("cameraid"),
    field<&CQueryDevSettingBodyRequest::devid>("devid"),
};
constexpr FieldLayout kStopMatrixBodyFields[] = {
    field<&CStopMatrixBodyRequest::clientid>("clientid"),
    field<&CStopMatrixBodyRequest::session>("session"),
    field<&CStopMatrixBodyRequest::matrixId>("matrixId"),
};
// The two kOptional entries may be missing from a reply without failing the decode; kUseless
// carries no such flag.
constexpr FieldLayout kCuDevSetResponseFields[] = {
    field<&CCuDevSetResponse::clientname>("clientname", kOptional),
    field<&CCuDevSetResponse::level>("level", kOptional),
    kUseless,
};
constexpr FieldLayout kDevSetResponseFields[] = {kUseless};
// endtime goes ahead of begintime, the reverse of their declaration.
constexpr FieldLayout kCuStartTimePlaybackRequestFields[] = {
    field<&CCuStartTimePlaybackRequest::id>("id"),
    field<&CCuStartTimePlaybackRequest::source>("source"),
    field<&CCuStartTimePlaybackRequest::cameraid>("cameraid"),
    field<&CCuStartTimePlaybackRequest::endtime>("endtime"),
    field<&CCuStartTimePlaybackRequest::begintime>("begintime"),
};
constexpr FieldLayout kStartTimePlaybackRequestFields[] = {
    field<&CStartTimePlaybackRequest::id>("id"),
    field<&CStartTimePlaybackRequest::source>("source"),
    field<&CStartTimePlaybackRequest::cameraid>("cameraid"),
    field<&CStartTimePlaybackRequest::endtime>("endtime"),
    field<&CStartTimePlaybackRequest::token>("token"),
    field<&CStartTimePlaybackRequest::begintime>("begintime"),
};
constexpr FieldLayout kStartTimePlaybackResponseFields[] = {
    field<&CStartTimePlaybackResponse::session>("session"),
    field<&CStartTimePlaybackResponse::prot>("prot"),
    field<&CStartTimePlaybackResponse::url>("url"),
    field<&CStartTimePlaybackResponse::token>("token", kOptional),
};
// Picks entries of the write table by index, so names, members and flags cannot drift apart: 2, 1,
// 0, 3 gives url, prot, session, token. Reordering the write table changes what these indices
// mean, so adjust both together.
constexpr FieldLayout kStartTimePlaybackResponseReadOrder[] = {
    kStartTimePlaybackResponseFields[2],
    kStartTimePlaybackResponseFields[1],
    kStartTimePlaybackResponseFields[0],
    kStartTimePlaybackResponseFields[3],
};
constexpr FieldLayout kCuLoadDataRequestFields[] = {
    field<&CCuLoadDataRequest::clientid>("clientid"),
    field<&CCuLoadDataRequest::filename>("filename"),
};

// The span holds a pointer and a length, not a copy, so pass only arrays with static storage, like
// those above. No separate read order is set.
constexpr MessageLayout form(std::span<const FieldLayout> fields) {
  return MessageLayout{BodyKind::kForm, UriForm::kPlain, 0, fields};
}
// flags defaults to 0; the two settings responses pass kIncompleteWaits.
constexpr MessageLayout xml(std::span<const FieldLayout> fields, uint8_t flags = 0) {
  return MessageLayout{BodyKind::kXml, UriForm::kPlain, flags, fields};
}

constexpr MessageLayout kDevSetBodyLayout = form(kDevSetBodyFields);
constexpr MessageLayout kQueryDevSettingBodyLayout = form(kQueryDevSettingBodyFields);
constexpr MessageLayout kStopMatrixBodyLayout = form(kStopMatrixBodyFields);
// With this flag a decode result of -2 means the caller should retry once more bytes have arrived.
// The playback response below has flags 0.
constexpr MessageLayout kCuDevSetResponseLayout = xml(kCuDevSetResponseFields, kIncompleteWaits);
constexpr MessageLayout kDevSetResponseLayout = xml(kDevSetResponseFields, kIncompleteWaits);
constexpr MessageLayout kCuStartTimePlaybackRequestLayout = form(kCuStartTimePlaybackRequestFields);
constexpr MessageLayout kStartTimePlaybackRequestLayout = form(kStartTimePlaybackRequestFields);
// Written out in full because xml() has no parameter for the fifth member, the read order.
constexpr MessageLayout kStartTimePlaybackResponseLayout{
    BodyKind::kXml, UriForm::kPlain, 0, kStartTimePlaybackResponseFields, kStartTimePlaybackResponseReadOrder};
// No fields are listed: the caller supplies the body, and block1 and block2 are not described by
// this layout.
constexpr MessageLayout kCuSaveDataRequestLayout{BodyKind::kOpaque};
constexpr MessageLayout kCuLoadDataRequestLayout = form(kCuLoadDataRequestFields);

}  // namespace

// Defined once on the body class and serving both cuDevSet and DevSet, which differ in operation
// id. The returned pointer refers to a static object, so a caller must not free it.
const MessageLayout* CDevSetBodyRequest::messageLayout() const { return &kDevSetBodyLayout; }
const MessageLayout* CQueryDevSettingBodyRequest::messageLayout() const { return &kQueryDevSettingBodyLayout; }
const MessageLayout* CStopMatrixBodyRequest::messageLayout() const { return &kStopMatrixBodyLayout; }
const MessageLayout* CCuDevSetResponse::messageLayout() const { return &kCuDevSetResponseLayout; }
const MessageLayout* CDevSetResponse::messageLayout() const { return &kDevSetResponseLayout; }
const MessageLayout* CCuStartTimePlaybackRequest::messageLayout() const { return &kCuStartTimePlaybackRequestLayout; }
const MessageLayout* CStartTimePlaybackRequest::messageLayout() const { return &kStartTimePlaybackRequestLayout; }
const MessageLayout* CStartTimePlaybackResponse::messageLayout() const { return &kStartTimePlaybackResponseLayout; }
const MessageLayout* CCuSaveDataRequest::messageLayout() const { return &kCuSaveDataRequestLayout; }
const MessageLayout* CCuLoadDataRequest::messageLayout() const { return &kCuLoadDataRequestLayout; }

// Thirteen entries for operations 80 to 92, matching the RV_CMD_DECLARE_FACTORIES list in the
// header; a new operation needs a line in both.
RV_CMD_DEFINE_FACTORIES(CuDevSet)
RV_CMD_DEFINE_FACTORIES(CuQueryDevSetting)
RV_CMD_DEFINE_FACTORIES(QueryDevSetting)
RV_CMD_DEFINE_FACTORIES(DevSet)
RV_CMD_DEFINE_FACTORIES(CuStartTimePlayback)
RV_CMD_DEFINE_FACTORIES(StartTimePlayback)
RV_CMD_DEFINE_FACTORIES(CuSaveData)
RV_CMD_DEFINE_FACTORIES(CuLoadData)
RV_CMD_DEFINE_FACTORIES(CuCancelGrant)
RV_CMD_DEFINE_FACTORIES(CuStopMatrix)
RV_CMD_DEFINE_FACTORIES(CuStartMatrix)
RV_CMD_DEFINE_FACTORIES(StopMatrix)
RV_CMD_DEFINE_FACTORIES(StartMatrix)

}  // namespace rv
