#include "cmdproto/ops/recording_ops.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "cmdproto/form_codec.h"
#include "platform/debug_log.h"

namespace rv {
namespace {

using field_flag::kOptional;

constexpr FieldSpec kUseless = field<&CCmdMessage::useless>("useless");

constexpr FieldSpec kStartRecordRequestFields[] = {
    field<&CStartRecordRequest::id>("id"),
    field<&CStartRecordRequest::token>("token"),
    field<&CStartRecordRequest::policy>("policy"),
    field<&CStartRecordRequest::policyValue>("policyValue"),
    field<&CStartRecordRequest::rectype>("rectype"),
    field<&CStartRecordRequest::recmode>("recmode"),
    field<&CStartRecordRequest::audioenable>("audioenable"),
    field<&CStartRecordRequest::protocol>("protocol"),
    field<&CStartRecordRequest::type>("type"),
    field<&CStartRecordRequest::cameraid>("cameraid"),
    field<&CStartRecordRequest::model>("model"),
    field<&CStartRecordRequest::provider>("provider"),
    field<&CStartRecordRequest::alarmTime>("alarmTime"),
    field<&CStartRecordRequest::preRecTime>("preRecTime"),
    field<&CStartRecordRequest::url>("url"),
};
constexpr FieldSpec kStartRecordResponseFields[] = {
    field<&CStartRecordResponse::id>("id"),
    field<&CStartRecordResponse::type>("type"),
    field<&CStartRecordResponse::cameraid>("cameraid"),
    field<&CStartRecordResponse::alarmTime>("alarmTime", kOptional),
};
constexpr FieldSpec kStopRecordRequestFields[] = {
    field<&CStopRecordRequest::id>("id"),
    field<&CStopRecordRequest::type>("type"),
    field<&CStopRecordRequest::cameraid>("cameraid"),
    field<&CStopRecordRequest::alarmTime>("alarmTime"),
};
constexpr FieldSpec kStartPlaybackRequestFields[] = {
    field<&CStartPlaybackRequest::token>("token"),       field<&CStartPlaybackRequest::id>("id"),
    field<&CStartPlaybackRequest::ssId>("ssId"),         field<&CStartPlaybackRequest::handle>("handle"),
    field<&CStartPlaybackRequest::source>("source"),     field<&CStartPlaybackRequest::diskid>("diskid"),
    field<&CStartPlaybackRequest::cameraid>("cameraid"), field<&CStartPlaybackRequest::filename>("filename"),
};
constexpr FieldSpec kStartPlaybackResponseFields[] = {
    field<&CStartPlaybackResponse::url>("url"),
    field<&CStartPlaybackResponse::prot>("prot"),
    field<&CStartPlaybackResponse::session>("session"),
    field<&CStartPlaybackResponse::token>("token", kOptional),
};
constexpr FieldSpec kDeleteRecordRequestFields[] = {
    field<&CDeleteRecordRequest::id>("id"),
    field<&CDeleteRecordRequest::ssId>("ssId"),
    field<&CDeleteRecordRequest::handle>("handle"),
    field<&CDeleteRecordRequest::diskid>("diskid"),
    field<&CDeleteRecordRequest::filename>("filename"),
    kUseless,
};
constexpr FieldSpec kDeleteRecordResponseFields[] = {
    field<&CDeleteRecordResponse::id>("id"),
    field<&CDeleteRecordResponse::ssId>("ssId"),
    field<&CDeleteRecordResponse::handle>("handle"),
    field<&CDeleteRecordResponse::diskid>("diskid"),
    field<&CDeleteRecordResponse::filename>("filename"),
};
constexpr FieldSpec kAddDiskConfigRequestFields[] = {
    field<&CAddDiskConfigRequest::type>("type"),
    field<&CAddDiskConfigRequest::readblock>("readblock"),
    field<&CAddDiskConfigRequest::writeblock>("writeblock"),
    field<&CAddDiskConfigRequest::port>("port"),
    field<&CAddDiskConfigRequest::prot>("prot"),
    field<&CAddDiskConfigRequest::diskid>("diskid"),
    field<&CAddDiskConfigRequest::root>("root"),
    field<&CAddDiskConfigRequest::ip>("ip"),
    kUseless,
};
constexpr FieldSpec kDeleteDiskConfigRequestFields[] = {field<&CDeleteDiskConfigRequest::diskid>("diskid"), kUseless};
constexpr FieldSpec kChangePasswordRequestFields[] = {
    field<&CChangePasswordRequest::oldpassword>("oldpassword"),
    field<&CChangePasswordRequest::newpassword>("newpassword"),
    kUseless,
};
constexpr FieldSpec kChangeSesKeyRequestFields[] = {
    field<&CChangeSesKeyRequest::oldsession>("oldsession"),
    field<&CChangeSesKeyRequest::newsession>("newsession"),
    kUseless,
};
constexpr FieldSpec kTimeSyncRequestFields[] = {
    field<&CTimeSyncRequest::year>("year"),
    field<&CTimeSyncRequest::month>("month"),
    field<&CTimeSyncRequest::day>("day"),
    field<&CTimeSyncRequest::hour>("hour"),
    field<&CTimeSyncRequest::MINUTE>("MINUTE"),
    field<&CTimeSyncRequest::second>("second"),
    field<&CTimeSyncRequest::ntsserver>("ntsserver"),
    kUseless,
};
constexpr FieldSpec kMsgSubscribeRequestFields[] = {
    field<&CMsgSubscribeRequest::type>("type"),
    field<&CMsgSubscribeRequest::port>("port"),
    field<&CMsgSubscribeRequest::ip>("ip"),
    kUseless,
};
// The pairs in front of the raw data; each is followed by "&".
constexpr FieldSpec kMsgNotifyPairFields[] = {
    field<&CMsgNotifyRequest::msgtype>("msgtype"),
    field<&CMsgNotifyRequest::size>("size"),
};
constexpr FieldSpec kStartDevSesRequestFields[] = {
    field<&CStartDevSesRequest::devsession>("devsession"),
    field<&CStartDevSesRequest::prot>("prot"),
    field<&CStartDevSesRequest::audioenable>("audioenable"),
    field<&CStartDevSesRequest::devvideoport>("devvideoport"),
    field<&CStartDevSesRequest::devaudioport>("devaudioport"),
    field<&CStartDevSesRequest::ssrc>("ssrc"),
    field<&CStartDevSesRequest::encryptalg>("encryptalg"),
    field<&CStartDevSesRequest::devid>("devid"),
    field<&CStartDevSesRequest::devip>("devip"),
    field<&CStartDevSesRequest::encryptkey>("encryptkey"),
    kUseless,
};
constexpr FieldSpec kStartDevSesResponseFields[] = {
    field<&CStartDevSesResponse::mtsport>("mtsport"),
    field<&CStartDevSesResponse::devsession>("devsession"),
    field<&CStartDevSesResponse::mtsip>("mtsip"),
    field<&CStartDevSesResponse::devid>("devid"),
};
constexpr FieldSpec kStopDevSesRequestFields[] = {field<&CStopDevSesRequest::devsession>("devsession"), kUseless};
constexpr FieldSpec kStartClientSesRequestFields[] = {
    field<&CStartClientSesRequest::clientsession>("clientsession"),
    field<&CStartClientSesRequest::prot>("prot"),
    field<&CStartClientSesRequest::devsessionid>("devsessionid"),
    field<&CStartClientSesRequest::audioenable>("audioenable"),
    field<&CStartClientSesRequest::clientvideoport>("clientvideoport"),
    field<&CStartClientSesRequest::clientaudioport>("clientaudioport"),
    field<&CStartClientSesRequest::ssrc>("ssrc"),
    field<&CStartClientSesRequest::encryptalg>("encryptalg"),
    field<&CStartClientSesRequest::clientid>("clientid"),
    field<&CStartClientSesRequest::clientip>("clientip"),
    field<&CStartClientSesRequest::encryptkey>("encryptkey"),
    kUseless,
};
constexpr FieldSpec kStartClientSesResponseFields[] = {
    field<&CStartClientSesResponse::mtsport>("mtsport"),
    field<&CStartClientSesResponse::clientsession>("clientsession"),
    field<&CStartClientSesResponse::devsession>("devsession"),
    field<&CStartClientSesResponse::mtsip>("mtsip"),
    kUseless,
};
constexpr FieldSpec kStopClientSesRequestFields[] = {
    field<&CStopClientSesRequest::clientsession>("clientsession"),
    field<&CStopClientSesRequest::devsession>("devsession"),
    kUseless,
};
constexpr FieldSpec kRegisterRequestFields[] = {
    field<&CRegisterRequest::type>("type"),
    field<&CRegisterRequest::id>("id"),
    field<&CRegisterRequest::capability>("capability"),
    field<&CRegisterRequest::session>("session"),
};
constexpr FieldSpec kRegisterResponseFields[] = {
    field<&CRegisterResponse::expires>("expires"),
    field<&CRegisterResponse::time>("time"),
};
constexpr FieldSpec kUnregisterRequestFields[] = {kUseless};
constexpr FieldSpec kUnregisterResponseFields[] = {field<&CUnregisterResponse::time>("time")};

constexpr MessageSpec form(std::span<const FieldSpec> fields) {
  return MessageSpec{BodyKind::kForm, UriForm::kPlain, 0, fields};
}
constexpr MessageSpec xml(std::span<const FieldSpec> fields) {
  return MessageSpec{BodyKind::kXml, UriForm::kPlain, 0, fields};
}

constexpr MessageSpec kStartRecordRequestSpec = form(kStartRecordRequestFields);
constexpr MessageSpec kStartRecordResponseSpec = xml(kStartRecordResponseFields);
constexpr MessageSpec kStopRecordRequestSpec = form(kStopRecordRequestFields);
constexpr MessageSpec kStartPlaybackRequestSpec = form(kStartPlaybackRequestFields);
constexpr MessageSpec kStartPlaybackResponseSpec = xml(kStartPlaybackResponseFields);
constexpr MessageSpec kDeleteRecordRequestSpec = form(kDeleteRecordRequestFields);
constexpr MessageSpec kDeleteRecordResponseSpec = xml(kDeleteRecordResponseFields);
constexpr MessageSpec kAddDiskConfigRequestSpec = form(kAddDiskConfigRequestFields);
constexpr MessageSpec kDeleteDiskConfigRequestSpec = form(kDeleteDiskConfigRequestFields);
constexpr MessageSpec kChangePasswordRequestSpec = form(kChangePasswordRequestFields);
constexpr MessageSpec kChangeSesKeyRequestSpec = form(kChangeSesKeyRequestFields);
constexpr MessageSpec kTimeSyncRequestSpec = form(kTimeSyncRequestFields);
constexpr MessageSpec kMsgSubscribeRequestSpec = form(kMsgSubscribeRequestFields);
constexpr MessageSpec kStartDevSesRequestSpec = form(kStartDevSesRequestFields);
constexpr MessageSpec kStartDevSesResponseSpec = xml(kStartDevSesResponseFields);
constexpr MessageSpec kStopDevSesRequestSpec = form(kStopDevSesRequestFields);
constexpr MessageSpec kStartClientSesRequestSpec = form(kStartClientSesRequestFields);
constexpr MessageSpec kStartClientSesResponseSpec = xml(kStartClientSesResponseFields);
constexpr MessageSpec kStopClientSesRequestSpec = form(kStopClientSesRequestFields);
constexpr MessageSpec kRegisterRequestSpec = form(kRegisterRequestFields);
constexpr MessageSpec kRegisterResponseSpec = xml(kRegisterResponseFields);
constexpr MessageSpec kUnregisterRequestSpec = form(kUnregisterRequestFields);
constexpr MessageSpec kUnregisterResponseSpec = xml(kUnregisterResponseFields);

constexpr std::string_view kDataKey = "data=";

}  // namespace

const MessageSpec* CStartRecordRequest::messageSpec() const { return &kStartRecordRequestSpec; }
const MessageSpec* CStartRecordResponse::messageSpec() const { return &kStartRecordResponseSpec; }
const MessageSpec* CStopRecordRequest::messageSpec() const { return &kStopRecordRequestSpec; }
const MessageSpec* CStartPlaybackRequest::messageSpec() const { return &kStartPlaybackRequestSpec; }
const MessageSpec* CStartPlaybackResponse::messageSpec() const { return &kStartPlaybackResponseSpec; }
const MessageSpec* CDeleteRecordRequest::messageSpec() const { return &kDeleteRecordRequestSpec; }
const MessageSpec* CDeleteRecordResponse::messageSpec() const { return &kDeleteRecordResponseSpec; }
const MessageSpec* CAddDiskConfigRequest::messageSpec() const { return &kAddDiskConfigRequestSpec; }
const MessageSpec* CDeleteDiskConfigRequest::messageSpec() const { return &kDeleteDiskConfigRequestSpec; }
const MessageSpec* CChangePasswordRequest::messageSpec() const { return &kChangePasswordRequestSpec; }
const MessageSpec* CChangeSesKeyRequest::messageSpec() const { return &kChangeSesKeyRequestSpec; }
const MessageSpec* CTimeSyncRequest::messageSpec() const { return &kTimeSyncRequestSpec; }
const MessageSpec* CMsgSubscribeRequest::messageSpec() const { return &kMsgSubscribeRequestSpec; }
const MessageSpec* CStartDevSesRequest::messageSpec() const { return &kStartDevSesRequestSpec; }
const MessageSpec* CStartDevSesResponse::messageSpec() const { return &kStartDevSesResponseSpec; }
const MessageSpec* CStopDevSesRequest::messageSpec() const { return &kStopDevSesRequestSpec; }
const MessageSpec* CStartClientSesRequest::messageSpec() const { return &kStartClientSesRequestSpec; }
const MessageSpec* CStartClientSesResponse::messageSpec() const { return &kStartClientSesResponseSpec; }
const MessageSpec* CStopClientSesRequest::messageSpec() const { return &kStopClientSesRequestSpec; }
const MessageSpec* CRegisterRequest::messageSpec() const { return &kRegisterRequestSpec; }
const MessageSpec* CRegisterResponse::messageSpec() const { return &kRegisterResponseSpec; }
const MessageSpec* CUnregisterRequest::messageSpec() const { return &kUnregisterRequestSpec; }
const MessageSpec* CUnregisterResponse::messageSpec() const { return &kUnregisterResponseSpec; }

// msgtype=<n>&size=<n>&data=<size raw bytes>
// Content-Length counts the raw bytes, which may hold zero bytes.
int32_t CMsgNotifyRequest::encode() {
  if (size > kMaxData) {
    platform::debugPrint("msgNotify: size %u exceeds %zu data bytes\n", static_cast<unsigned>(size), kMaxData);
    return cmd_result::kFailed;
  }
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const std::string_view readable = payload.substr(0, payload.find('\0'));
  if (readable.find('&') != std::string_view::npos) {
    platform::debugPrint("msgNotify: data holds '&' before its first zero byte and would not read back\n");
    return cmd_result::kFailed;
  }
  if (setUri({}) < 0) return cmd_result::kFailed;
  std::string body;
  if (encodeFormPairs(kMsgNotifyPairFields, *this, message_flag::kTrailingAmp, false, body) < 0)
    return cmd_result::kFailed;
  body += kDataKey;
  body += payload;
  return setBodyAndSerialize(body, kContentTypeOctetStream);
}

// The body is split at "&" as text; the last segment is never a pair but the data, when it
// begins with "data=". The data copied is bounded by the announced size, the data block and
// the bytes that arrived, and size ends as the count actually copied.
int32_t CMsgNotifyRequest::decodeMessage(const char* bytes, int32_t length) {
  const int32_t consumed = parseReceived(bytes, length, BodyCompletion::kWhole);
  if (consumed < 0) return consumed;
  const std::string_view body = receivedBody();
  const std::string_view text = formText(body.data(), static_cast<int32_t>(body.size()));
  const size_t lastAmp = text.rfind('&');
  const size_t lastStart = lastAmp == std::string_view::npos ? 0 : lastAmp + 1;
  if (lastAmp != std::string_view::npos) decodeFormPairs(kMsgNotifyPairFields, *this, text.substr(0, lastAmp));

  std::memset(data, 0, sizeof data);
  size_t copied = 0;
  const std::string_view last = body.substr(lastStart);
  if (last.starts_with(kDataKey)) {
    const std::string_view payload = last.substr(kDataKey.size());
    copied = std::min({static_cast<size_t>(size), kMaxData, payload.size()});
    std::memcpy(data, payload.data(), copied);
  }
  size = static_cast<uint32_t>(copied);
  return consumed;
}

RV_CMD_DEFINE_FACTORIES(StartRecord)
RV_CMD_DEFINE_FACTORIES(StopRecord)
RV_CMD_DEFINE_FACTORIES(StartPlayback)
RV_CMD_DEFINE_FACTORIES(DeleteRecord)
RV_CMD_DEFINE_FACTORIES(AddDiskConfig)
RV_CMD_DEFINE_FACTORIES(DeleteDiskConfig)
RV_CMD_DEFINE_FACTORIES(GetSSConfig)
RV_CMD_DEFINE_FACTORIES(SetSSConfig)
RV_CMD_DEFINE_FACTORIES(ChangePassword)
RV_CMD_DEFINE_FACTORIES(ChangeSesKey)
RV_CMD_DEFINE_FACTORIES(TimeSync)
RV_CMD_DEFINE_FACTORIES(MsgSubscribe)
RV_CMD_DEFINE_FACTORIES(MsgNotify)
RV_CMD_DEFINE_FACTORIES(RebootSvr)
RV_CMD_DEFINE_FACTORIES(SuspendSvr)
RV_CMD_DEFINE_FACTORIES(ResumeSvr)
RV_CMD_DEFINE_FACTORIES(StartDevSes)
RV_CMD_DEFINE_FACTORIES(StopDevSes)
RV_CMD_DEFINE_FACTORIES(StartClientSes)
RV_CMD_DEFINE_FACTORIES(StopClientSes)
RV_CMD_DEFINE_FACTORIES(Register)
RV_CMD_DEFINE_FACTORIES(Unregister)

}  // namespace rv
