#include "cmdproto/ops/device_settings_ops.h"

namespace rv {
namespace {

using field_flag::kOptional;
using message_flag::kIncompleteWaits;

constexpr FieldSpec kUseless = field<&CCmdMessage::useless>("useless");

constexpr FieldSpec kDevSetBodyFields[] = {
    field<&CDevSetBodyRequest::clientid>("clientid"), field<&CDevSetBodyRequest::channelno>("channelno"),
    field<&CDevSetBodyRequest::stream>("stream"),     field<&CDevSetBodyRequest::size>("size"),
    field<&CDevSetBodyRequest::quality>("quality"),   field<&CDevSetBodyRequest::rate>("rate"),
    field<&CDevSetBodyRequest::cameraid>("cameraid"), field<&CDevSetBodyRequest::devid>("devid"),
};
constexpr FieldSpec kQueryDevSettingBodyFields[] = {
    field<&CQueryDevSettingBodyRequest::clientid>("clientid"),
    field<&CQueryDevSettingBodyRequest::channelno>("channelno"),
    field<&CQueryDevSettingBodyRequest::cameraid>("cameraid"),
    field<&CQueryDevSettingBodyRequest::devid>("devid"),
};
constexpr FieldSpec kStopMatrixBodyFields[] = {
    field<&CStopMatrixBodyRequest::clientid>("clientid"),
    field<&CStopMatrixBodyRequest::session>("session"),
    field<&CStopMatrixBodyRequest::matrixId>("matrixId"),
};
constexpr FieldSpec kCuDevSetResponseFields[] = {
    field<&CCuDevSetResponse::clientname>("clientname", kOptional),
    field<&CCuDevSetResponse::level>("level", kOptional),
    kUseless,
};
constexpr FieldSpec kDevSetResponseFields[] = {kUseless};
constexpr FieldSpec kCuStartTimePlaybackRequestFields[] = {
    field<&CCuStartTimePlaybackRequest::id>("id"),
    field<&CCuStartTimePlaybackRequest::source>("source"),
    field<&CCuStartTimePlaybackRequest::cameraid>("cameraid"),
    field<&CCuStartTimePlaybackRequest::endtime>("endtime"),
    field<&CCuStartTimePlaybackRequest::begintime>("begintime"),
};
constexpr FieldSpec kStartTimePlaybackRequestFields[] = {
    field<&CStartTimePlaybackRequest::id>("id"),
    field<&CStartTimePlaybackRequest::source>("source"),
    field<&CStartTimePlaybackRequest::cameraid>("cameraid"),
    field<&CStartTimePlaybackRequest::endtime>("endtime"),
    field<&CStartTimePlaybackRequest::token>("token"),
    field<&CStartTimePlaybackRequest::begintime>("begintime"),
};
constexpr FieldSpec kStartTimePlaybackResponseFields[] = {
    field<&CStartTimePlaybackResponse::session>("session"),
    field<&CStartTimePlaybackResponse::prot>("prot"),
    field<&CStartTimePlaybackResponse::url>("url"),
    field<&CStartTimePlaybackResponse::token>("token", kOptional),
};
constexpr FieldSpec kStartTimePlaybackResponseReadOrder[] = {
    kStartTimePlaybackResponseFields[2],
    kStartTimePlaybackResponseFields[1],
    kStartTimePlaybackResponseFields[0],
    kStartTimePlaybackResponseFields[3],
};
constexpr FieldSpec kCuLoadDataRequestFields[] = {
    field<&CCuLoadDataRequest::clientid>("clientid"),
    field<&CCuLoadDataRequest::filename>("filename"),
};

constexpr MessageSpec form(std::span<const FieldSpec> fields) {
  return MessageSpec{BodyKind::kForm, UriForm::kPlain, 0, fields};
}
constexpr MessageSpec xml(std::span<const FieldSpec> fields, uint8_t flags = 0) {
  return MessageSpec{BodyKind::kXml, UriForm::kPlain, flags, fields};
}

constexpr MessageSpec kDevSetBodySpec = form(kDevSetBodyFields);
constexpr MessageSpec kQueryDevSettingBodySpec = form(kQueryDevSettingBodyFields);
constexpr MessageSpec kStopMatrixBodySpec = form(kStopMatrixBodyFields);
constexpr MessageSpec kCuDevSetResponseSpec = xml(kCuDevSetResponseFields, kIncompleteWaits);
constexpr MessageSpec kDevSetResponseSpec = xml(kDevSetResponseFields, kIncompleteWaits);
constexpr MessageSpec kCuStartTimePlaybackRequestSpec = form(kCuStartTimePlaybackRequestFields);
constexpr MessageSpec kStartTimePlaybackRequestSpec = form(kStartTimePlaybackRequestFields);
constexpr MessageSpec kStartTimePlaybackResponseSpec{
    BodyKind::kXml, UriForm::kPlain, 0, kStartTimePlaybackResponseFields, kStartTimePlaybackResponseReadOrder};
constexpr MessageSpec kCuSaveDataRequestSpec{BodyKind::kOpaque};
constexpr MessageSpec kCuLoadDataRequestSpec = form(kCuLoadDataRequestFields);

}  // namespace

const MessageSpec* CDevSetBodyRequest::messageSpec() const { return &kDevSetBodySpec; }
const MessageSpec* CQueryDevSettingBodyRequest::messageSpec() const { return &kQueryDevSettingBodySpec; }
const MessageSpec* CStopMatrixBodyRequest::messageSpec() const { return &kStopMatrixBodySpec; }
const MessageSpec* CCuDevSetResponse::messageSpec() const { return &kCuDevSetResponseSpec; }
const MessageSpec* CDevSetResponse::messageSpec() const { return &kDevSetResponseSpec; }
const MessageSpec* CCuStartTimePlaybackRequest::messageSpec() const { return &kCuStartTimePlaybackRequestSpec; }
const MessageSpec* CStartTimePlaybackRequest::messageSpec() const { return &kStartTimePlaybackRequestSpec; }
const MessageSpec* CStartTimePlaybackResponse::messageSpec() const { return &kStartTimePlaybackResponseSpec; }
const MessageSpec* CCuSaveDataRequest::messageSpec() const { return &kCuSaveDataRequestSpec; }
const MessageSpec* CCuLoadDataRequest::messageSpec() const { return &kCuLoadDataRequestSpec; }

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
