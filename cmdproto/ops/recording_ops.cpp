/*
 * Maps the recording, disk, server, session and registration messages to their wire form and back.
 * Most of it is data: a field table ties class members to body keys in wire order, a layout joins
 * the table to a form or XML body, and messageLayout() hands that layout out. CMsgNotifyRequest
 * stands apart because its body ends in raw bytes, so it builds the body itself in encode and
 * takes it apart in decodeMessage. The factories at the end create the messages, including those
 * whose body comes from a shared class.
 */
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

// The key maps to a member of the base class CCmdMessage, so one row serves the tables of many
// message classes. Tables that list it put it last. It is part of the wire format: dropping it
// changes the body, and a table without it, such as kStartRecordRequestFields, must not gain it by
// analogy.
constexpr FieldLayout kUseless = field<&CCmdMessage::useless>("useless");

// The rows, not the class, set the wire order. CStartRecordRequest declares cameraid first, yet
// the body starts with id and token and has cameraid in tenth place. Members may move within the
// class, but moving a row changes the bytes sent.
constexpr FieldLayout kStartRecordRequestFields[] = {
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
constexpr FieldLayout kStartRecordResponseFields[] = {
    field<&CStartRecordResponse::id>("id"),
    field<&CStartRecordResponse::type>("type"),
    field<&CStartRecordResponse::cameraid>("cameraid"),
    field<&CStartRecordResponse::alarmTime>("alarmTime", kOptional),
};
// These are the same four keys in the same order as in kStartRecordResponseFields, but here
// alarmTime is not marked optional.
constexpr FieldLayout kStopRecordRequestFields[] = {
    field<&CStopRecordRequest::id>("id"),
    field<&CStopRecordRequest::type>("type"),
    field<&CStopRecordRequest::cameraid>("cameraid"),
    field<&CStopRecordRequest::alarmTime>("alarmTime"),
};
constexpr FieldLayout kStartPlaybackRequestFields[] = {
    field<&CStartPlaybackRequest::token>("token"),       field<&CStartPlaybackRequest::id>("id"),
    field<&CStartPlaybackRequest::ssId>("ssId"),         field<&CStartPlaybackRequest::handle>("handle"),
    field<&CStartPlaybackRequest::source>("source"),     field<&CStartPlaybackRequest::diskid>("diskid"),
    field<&CStartPlaybackRequest::cameraid>("cameraid"), field<&CStartPlaybackRequest::filename>("filename"),
};
// The members have different types: url is a character array, prot one byte, session and token
// 32-bit numbers. field takes the member pointer as a template argument, so a row gets its type
// from the class, and changing a member's type changes the row with it.
constexpr FieldLayout kStartPlaybackResponseFields[] = {
    field<&CStartPlaybackResponse::url>("url"),
    field<&CStartPlaybackResponse::prot>("prot"),
    field<&CStartPlaybackResponse::session>("session"),
    field<&CStartPlaybackResponse::token>("token", kOptional),
};
constexpr FieldLayout kDeleteRecordRequestFields[] = {
    field<&CDeleteRecordRequest::id>("id"),
    field<&CDeleteRecordRequest::ssId>("ssId"),
    field<&CDeleteRecordRequest::handle>("handle"),
    field<&CDeleteRecordRequest::diskid>("diskid"),
    field<&CDeleteRecordRequest::filename>("filename"),
    kUseless,
};
// The same five keys as the request above, but without the useless pair, so one table cannot serve
// both.
constexpr FieldLayout kDeleteRecordResponseFields[] = {
    field<&CDeleteRecordResponse::id>("id"),
    field<&CDeleteRecordResponse::ssId>("ssId"),
    field<&CDeleteRecordResponse::handle>("handle"),
    field<&CDeleteRecordResponse::diskid>("diskid"),
    field<&CDeleteRecordResponse::filename>("filename"),
};
constexpr FieldLayout kAddDiskConfigRequestFields[] = {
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
constexpr FieldLayout kDeleteDiskConfigRequestFields[] = {field<&CDeleteDiskConfigRequest::diskid>("diskid"), kUseless};
constexpr FieldLayout kChangePasswordRequestFields[] = {
    field<&CChangePasswordRequest::oldpassword>("oldpassword"),
    field<&CChangePasswordRequest::newpassword>("newpassword"),
    kUseless,
};
constexpr FieldLayout kChangeSesKeyRequestFields[] = {
    field<&CChangeSesKeyRequest::oldsession>("oldsession"),
    field<&CChangeSesKeyRequest::newsession>("newsession"),
    kUseless,
};
constexpr FieldLayout kTimeSyncRequestFields[] = {
    field<&CTimeSyncRequest::year>("year"),
    field<&CTimeSyncRequest::month>("month"),
    field<&CTimeSyncRequest::day>("day"),
    field<&CTimeSyncRequest::hour>("hour"),
    field<&CTimeSyncRequest::MINUTE>("MINUTE"),
    field<&CTimeSyncRequest::second>("second"),
    field<&CTimeSyncRequest::ntsserver>("ntsserver"),
    kUseless,
};
constexpr FieldLayout kMsgSubscribeRequestFields[] = {
    field<&CMsgSubscribeRequest::type>("type"),
    field<&CMsgSubscribeRequest::port>("port"),
    field<&CMsgSubscribeRequest::ip>("ip"),
    kUseless,
};
// The pairs in front of the raw data; each is followed by "&".
constexpr FieldLayout kMsgNotifyPairFields[] = {
    field<&CMsgNotifyRequest::msgtype>("msgtype"),
    field<&CMsgNotifyRequest::size>("size"),
};
constexpr FieldLayout kStartDevSesRequestFields[] = {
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
constexpr FieldLayout kStartDevSesResponseFields[] = {
    field<&CStartDevSesResponse::mtsport>("mtsport"),
    field<&CStartDevSesResponse::devsession>("devsession"),
    field<&CStartDevSesResponse::mtsip>("mtsip"),
    field<&CStartDevSesResponse::devid>("devid"),
};
constexpr FieldLayout kStopDevSesRequestFields[] = {field<&CStopDevSesRequest::devsession>("devsession"), kUseless};
// The key here is devsessionid, while the response and the stop request use devsession. Both
// spellings are wire keys, so they cannot be made alike by a rename on this side alone.
constexpr FieldLayout kStartClientSesRequestFields[] = {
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
constexpr FieldLayout kStartClientSesResponseFields[] = {
    field<&CStartClientSesResponse::mtsport>("mtsport"),
    field<&CStartClientSesResponse::clientsession>("clientsession"),
    field<&CStartClientSesResponse::devsession>("devsession"),
    field<&CStartClientSesResponse::mtsip>("mtsip"),
    kUseless,
};
constexpr FieldLayout kStopClientSesRequestFields[] = {
    field<&CStopClientSesRequest::clientsession>("clientsession"),
    field<&CStopClientSesRequest::devsession>("devsession"),
    kUseless,
};
constexpr FieldLayout kRegisterRequestFields[] = {
    field<&CRegisterRequest::type>("type"),
    field<&CRegisterRequest::id>("id"),
    field<&CRegisterRequest::capability>("capability"),
    field<&CRegisterRequest::session>("session"),
};
constexpr FieldLayout kRegisterResponseFields[] = {
    field<&CRegisterResponse::expires>("expires"),
    field<&CRegisterResponse::time>("time"),
};
constexpr FieldLayout kUnregisterRequestFields[] = {kUseless};
constexpr FieldLayout kUnregisterResponseFields[] = {field<&CUnregisterResponse::time>("time")};

// The span refers to a table without copying it, so the tables are namespace-scope constants whose
// storage lasts as long as the layouts built from them.
constexpr MessageLayout form(std::span<const FieldLayout> fields) {
  return MessageLayout{BodyKind::kForm, UriForm::kPlain, 0, fields};
}
constexpr MessageLayout xml(std::span<const FieldLayout> fields) {
  return MessageLayout{BodyKind::kXml, UriForm::kPlain, 0, fields};
}

// Nothing checks that a layout gets the table of its own message. Rows of different classes share
// the type FieldLayout, so passing kStopRecordRequestFields here, or using xml in place of form,
// would still compile.
constexpr MessageLayout kStartRecordRequestLayout = form(kStartRecordRequestFields);
constexpr MessageLayout kStartRecordResponseLayout = xml(kStartRecordResponseFields);
constexpr MessageLayout kStopRecordRequestLayout = form(kStopRecordRequestFields);
constexpr MessageLayout kStartPlaybackRequestLayout = form(kStartPlaybackRequestFields);
constexpr MessageLayout kStartPlaybackResponseLayout = xml(kStartPlaybackResponseFields);
constexpr MessageLayout kDeleteRecordRequestLayout = form(kDeleteRecordRequestFields);
constexpr MessageLayout kDeleteRecordResponseLayout = xml(kDeleteRecordResponseFields);
constexpr MessageLayout kAddDiskConfigRequestLayout = form(kAddDiskConfigRequestFields);
constexpr MessageLayout kDeleteDiskConfigRequestLayout = form(kDeleteDiskConfigRequestFields);
constexpr MessageLayout kChangePasswordRequestLayout = form(kChangePasswordRequestFields);
constexpr MessageLayout kChangeSesKeyRequestLayout = form(kChangeSesKeyRequestFields);
constexpr MessageLayout kTimeSyncRequestLayout = form(kTimeSyncRequestFields);
constexpr MessageLayout kMsgSubscribeRequestLayout = form(kMsgSubscribeRequestFields);
constexpr MessageLayout kStartDevSesRequestLayout = form(kStartDevSesRequestFields);
constexpr MessageLayout kStartDevSesResponseLayout = xml(kStartDevSesResponseFields);
constexpr MessageLayout kStopDevSesRequestLayout = form(kStopDevSesRequestFields);
constexpr MessageLayout kStartClientSesRequestLayout = form(kStartClientSesRequestFields);
constexpr MessageLayout kStartClientSesResponseLayout = xml(kStartClientSesResponseFields);
constexpr MessageLayout kStopClientSesRequestLayout = form(kStopClientSesRequestFields);
constexpr MessageLayout kRegisterRequestLayout = form(kRegisterRequestFields);
constexpr MessageLayout kRegisterResponseLayout = xml(kRegisterResponseFields);
constexpr MessageLayout kUnregisterRequestLayout = form(kUnregisterRequestFields);
constexpr MessageLayout kUnregisterResponseLayout = xml(kUnregisterResponseFields);

constexpr std::string_view kDataKey = "data=";

}  // namespace

// The returned address is that of a constant shared by all objects of the class, so the caller
// does not free it and it outlives the message. CMsgNotifyRequest has no entry in this list,
// because a table of pairs cannot describe its raw tail.
const MessageLayout* CStartRecordRequest::messageLayout() const { return &kStartRecordRequestLayout; }
const MessageLayout* CStartRecordResponse::messageLayout() const { return &kStartRecordResponseLayout; }
const MessageLayout* CStopRecordRequest::messageLayout() const { return &kStopRecordRequestLayout; }
const MessageLayout* CStartPlaybackRequest::messageLayout() const { return &kStartPlaybackRequestLayout; }
const MessageLayout* CStartPlaybackResponse::messageLayout() const { return &kStartPlaybackResponseLayout; }
const MessageLayout* CDeleteRecordRequest::messageLayout() const { return &kDeleteRecordRequestLayout; }
const MessageLayout* CDeleteRecordResponse::messageLayout() const { return &kDeleteRecordResponseLayout; }
const MessageLayout* CAddDiskConfigRequest::messageLayout() const { return &kAddDiskConfigRequestLayout; }
const MessageLayout* CDeleteDiskConfigRequest::messageLayout() const { return &kDeleteDiskConfigRequestLayout; }
const MessageLayout* CChangePasswordRequest::messageLayout() const { return &kChangePasswordRequestLayout; }
const MessageLayout* CChangeSesKeyRequest::messageLayout() const { return &kChangeSesKeyRequestLayout; }
const MessageLayout* CTimeSyncRequest::messageLayout() const { return &kTimeSyncRequestLayout; }
const MessageLayout* CMsgSubscribeRequest::messageLayout() const { return &kMsgSubscribeRequestLayout; }
const MessageLayout* CStartDevSesRequest::messageLayout() const { return &kStartDevSesRequestLayout; }
const MessageLayout* CStartDevSesResponse::messageLayout() const { return &kStartDevSesResponseLayout; }
const MessageLayout* CStopDevSesRequest::messageLayout() const { return &kStopDevSesRequestLayout; }
const MessageLayout* CStartClientSesRequest::messageLayout() const { return &kStartClientSesRequestLayout; }
const MessageLayout* CStartClientSesResponse::messageLayout() const { return &kStartClientSesResponseLayout; }
const MessageLayout* CStopClientSesRequest::messageLayout() const { return &kStopClientSesRequestLayout; }
const MessageLayout* CRegisterRequest::messageLayout() const { return &kRegisterRequestLayout; }
const MessageLayout* CRegisterResponse::messageLayout() const { return &kRegisterResponseLayout; }
const MessageLayout* CUnregisterRequest::messageLayout() const { return &kUnregisterRequestLayout; }
const MessageLayout* CUnregisterResponse::messageLayout() const { return &kUnregisterResponseLayout; }

// msgtype=<n>&size=<n>&data=<size raw bytes>
// Content-Length counts the raw bytes, which may hold zero bytes.
int32_t CMsgNotifyRequest::encode() {
  // This check must come first, because the view built next spans size bytes of data. A size of
  // 256 passes and 257 is refused; 0 is allowed and gives a body ending in "data=". Both refusals
  // come before setUri, so a refused message keeps its state.
  if (size > kMaxData) {
    platform::debugPrint("msgNotify: size %u exceeds %zu data bytes\n", static_cast<unsigned>(size), kMaxData);
    return cmd_result::kFailed;
  }
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  // The test looks at what the reader will treat as text. Without a zero byte, find returns npos
  // and substr keeps the whole payload. The four bytes a, zero, &, b pass, since only "a" is
  // readable; the three bytes a, &, b are refused.
  const std::string_view readable = payload.substr(0, payload.find('\0'));
  if (readable.find('&') != std::string_view::npos) {
    platform::debugPrint("msgNotify: data holds '&' before its first zero byte and would not read back\n");
    return cmd_result::kFailed;
  }
  if (setUri({}) < 0) return cmd_result::kFailed;
  std::string body;
  // kTrailingAmp puts "&" after the last pair too: msgtype 1 and size 4 give "msgtype=1&size=4&",
  // and the data key can follow directly. Without it the reader would meet "size=4data=" as one
  // segment and find no data.
  if (encodeFormPairs(kMsgNotifyPairFields, *this, message_flag::kTrailingAmp, false, body) < 0)
    return cmd_result::kFailed;
  body += kDataKey;
  // Appending a string_view adds its full length, zero bytes included. Appending the data as a C
  // string would stop at the first zero byte and send fewer bytes than size announces.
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
  // text ends at the first zero byte, while body keeps all bytes. Both begin at the same place, so
  // an index found in text is also valid in body.
  const std::string_view text = formText(body.data(), static_cast<int32_t>(body.size()));
  const size_t lastAmp = text.rfind('&');
  // Without any "&" the whole body is the last segment and no pairs are read. In a new message
  // size is then still 0, so even "data=abc" copies nothing.
  const size_t lastStart = lastAmp == std::string_view::npos ? 0 : lastAmp + 1;
  // The pairs must be read before the copy, because this call stores the announced size that
  // limits it. The pairs do not affect the return value, which is the count from parseReceived.
  if (lastAmp != std::string_view::npos) decodeFormPairs(kMsgNotifyPairFields, *this, text.substr(0, lastAmp));

  // Clearing the whole block leaves zeros behind the copied bytes and removes data from an earlier
  // decode, even when this body has no data segment.
  std::memset(data, 0, sizeof data);
  size_t copied = 0;
  // Cut from body rather than text, so the data runs on past its own zero bytes. With
  // "msgtype=1&size=4&data=" followed by a, zero, &, b, the last "&" in text is at index 16,
  // lastStart is 17, and the payload after the five-character key is all four bytes.
  const std::string_view last = body.substr(lastStart);
  if (last.starts_with(kDataKey)) {
    const std::string_view payload = last.substr(kDataKey.size());
    // The smallest limit wins. If 300 bytes are announced and 10 arrived, min(300, 256, 10) copies
    // 10; if 4 are announced and 10 arrived, 4 are copied and the rest is ignored. The cast gives
    // the braced list one common type, which std::min needs.
    copied = std::min({static_cast<size_t>(size), kMaxData, payload.size()});
    std::memcpy(data, payload.data(), copied);
  }
  // Without a data segment this replaces the announced size with 0, so size never claims more than
  // data holds. copied is at most 256, so the narrowing loses nothing.
  size = static_cast<uint32_t>(copied);
  return consumed;
}

// The macro builds the names C<stem>Request and C<stem>Response, so both classes must exist and be
// default-constructible, even where the body is a shared one. A failed allocation yields an empty
// pointer, which the caller has to check for.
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
