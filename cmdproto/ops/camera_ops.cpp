/*
 * Binds the camera, pan-tilt, preset point and cruise messages to their wire form. Most classes
 * only return a constant MessageLayout, from which the generic codecs write and read the body. Two
 * responses need code of their own: the point list travels as raw fixed-size records that are
 * copied to and from the message, and the cruise response writes its form pair itself but is read
 * back through its layout.
 */
#include "cmdproto/ops/camera_ops.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "cmdproto/form_codec.h"
#include "platform/debug_log.h"

namespace rv {
namespace {

constexpr FieldLayout kCuDeviceGrantResponseFields[] = {
    field<&CCuDeviceGrantResponse::session>("session"), field<&CCuDeviceGrantResponse::port>("port"),
    field<&CCuDeviceGrantResponse::token>("token"),     field<&CCuDeviceGrantResponse::ip>("ip"),
    field<&CCuDeviceGrantResponse::devip>("devip"),     field<&CCuDeviceGrantResponse::devport>("devport"),
};
// The accessor in each entry casts the message to the class that declares the member, so a table
// may only be paired with a message of that class.
constexpr FieldLayout kInternalPtzRequestFields[] = {
    field<&CInternalPtzRequest::direct>("direct"),
    field<&CInternalPtzRequest::step>("step"),
    field<&CInternalPtzRequest::id>("id"),
};
// Has the same four keys as the cruise load request below, but cameraid goes before devid here.
// The order matters only for writing; form pairs are read by name in any order.
constexpr FieldLayout kCuQueryPointRequestFields[] = {
    field<&CCuQueryPointRequest::clientid>("clientid"),
    field<&CCuQueryPointRequest::channelno>("channelno"),
    field<&CCuQueryPointRequest::cameraid>("cameraid"),
    field<&CCuQueryPointRequest::devid>("devid"),
};
// Keys are compared whole, so "id" and "cameraid" cannot be mistaken for each other.
constexpr FieldLayout kCuCameraOperationRequestFields[] = {
    field<&CCuCameraOperationRequest::clientid>("clientid"),
    field<&CCuCameraOperationRequest::operation>("operation"),
    field<&CCuCameraOperationRequest::id>("id"),
    field<&CCuCameraOperationRequest::cameraid>("cameraid"),
    field<&CCuCameraOperationRequest::channelno>("channelno"),
    field<&CCuCameraOperationRequest::type>("type"),
};
constexpr FieldLayout kCuLoadCruiseRequestFields[] = {
    field<&CCuLoadCruiseRequest::clientid>("clientid"),
    field<&CCuLoadCruiseRequest::channelno>("channelno"),
    field<&CCuLoadCruiseRequest::devid>("devid"),
    field<&CCuLoadCruiseRequest::cameraid>("cameraid"),
};
constexpr FieldLayout kCuLoadCruiseResponseFields[] = {
    field<&CCuLoadCruiseResponse::xml>("xml"),
};
// The xml text sits between other pairs without escaping. Its "=" signs survive, as a pair is
// split at the first one only, but an "&" in it, even one that starts an entity, makes encoding
// fail.
constexpr FieldLayout kCuSaveCruiseRequestFields[] = {
    field<&CCuSaveCruiseRequest::clientid>("clientid"), field<&CCuSaveCruiseRequest::channelno>("channelno"),
    field<&CCuSaveCruiseRequest::devid>("devid"),       field<&CCuSaveCruiseRequest::xml>("xml"),
    field<&CCuSaveCruiseRequest::cameraid>("cameraid"),
};
constexpr FieldLayout kCuPrePointRequestFields[] = {
    field<&CCuPrePointRequest::channelno>("channelno"), field<&CCuPrePointRequest::type>("type"),
    field<&CCuPrePointRequest::point>("point"),         field<&CCuPrePointRequest::clientid>("clientid"),
    field<&CCuPrePointRequest::devid>("devid"),         field<&CCuPrePointRequest::filename>("filename"),
};
// The keys and their order equal those of the table above; a key changed in one does not follow in
// the other.
constexpr FieldLayout kPrePointRequestFields[] = {
    field<&CPrePointRequest::channelno>("channelno"), field<&CPrePointRequest::type>("type"),
    field<&CPrePointRequest::point>("point"),         field<&CPrePointRequest::clientid>("clientid"),
    field<&CPrePointRequest::devid>("devid"),         field<&CPrePointRequest::filename>("filename"),
};

constexpr MessageLayout form(std::span<const FieldLayout> fields, UriForm uri = UriForm::kPlain) {
  return MessageLayout{BodyKind::kForm, uri, 0, fields};
}

constexpr MessageLayout kCuDeviceGrantResponseLayout{BodyKind::kXml, UriForm::kPlain, 0, kCuDeviceGrantResponseFields};
constexpr MessageLayout kInternalPtzRequestLayout = form(kInternalPtzRequestFields);
constexpr MessageLayout kCuQueryPointRequestLayout = form(kCuQueryPointRequestFields);
constexpr MessageLayout kCuCameraOperationRequestLayout = form(kCuCameraOperationRequestFields);
constexpr MessageLayout kCuLoadCruiseRequestLayout = form(kCuLoadCruiseRequestFields);
// A response whose body is a form pair, not XML; read by the generic form decoder.
constexpr MessageLayout kCuLoadCruiseResponseLayout = form(kCuLoadCruiseResponseFields);
constexpr MessageLayout kCuSaveCruiseRequestLayout = form(kCuSaveCruiseRequestFields);
// kQuestion only ends the URI with a bare "?"; the pairs still travel in the body.
constexpr MessageLayout kCuPrePointRequestLayout = form(kCuPrePointRequestFields, UriForm::kQuestion);
constexpr MessageLayout kPrePointRequestLayout = form(kPrePointRequestFields, UriForm::kQuestion);

}  // namespace

const MessageLayout* CCuDeviceGrantResponse::messageLayout() const { return &kCuDeviceGrantResponseLayout; }
const MessageLayout* CInternalPtzRequest::messageLayout() const { return &kInternalPtzRequestLayout; }
const MessageLayout* CCuQueryPointRequest::messageLayout() const { return &kCuQueryPointRequestLayout; }
const MessageLayout* CCuCameraOperationRequest::messageLayout() const { return &kCuCameraOperationRequestLayout; }
const MessageLayout* CCuLoadCruiseRequest::messageLayout() const { return &kCuLoadCruiseRequestLayout; }
const MessageLayout* CCuLoadCruiseResponse::messageLayout() const { return &kCuLoadCruiseResponseLayout; }
const MessageLayout* CCuSaveCruiseRequest::messageLayout() const { return &kCuSaveCruiseRequestLayout; }
const MessageLayout* CCuPrePointRequest::messageLayout() const { return &kCuPrePointRequestLayout; }
const MessageLayout* CPrePointRequest::messageLayout() const { return &kPrePointRequestLayout; }

// Point list on the wire:
//   record 0 (36 bytes) | record 1 (36 bytes) | ... | record count-1
// Content-Length = count * 36; no header, no separator.
int32_t CCuQueryPointResponse::encode() {
  // Checked before the size is computed, since a larger count would send memory from behind the
  // record area.
  if (count > kMaxPoints) {
    platform::debugPrint("cuQueryPoint: count %u exceeds %zu records\n", static_cast<unsigned>(count), kMaxPoints);
    return cmd_result::kFailed;
  }
  // The length is given explicitly because the records are binary and may hold zero bytes. A count
  // of 3 gives 108 bytes, a count of 0 an empty body.
  const std::string_view body(reinterpret_cast<const char*>(points), count * kPointBytes);
  return setBodyAndSerialize(body, kContentTypeOctetStream);
}

// A body below the size limit is waited for (-2); a larger one is taken as far as it
// arrived. Either way the records are counted from the bytes actually held, never from the
// announced length, and never more than the record area holds.
int32_t CCuQueryPointResponse::decodeMessage(const char* bytes, int32_t length) {
  const int32_t consumed = parseReceived(bytes, length, BodyCompletion::kOpaque);
  // Nothing has been stored yet, so the points and count of an earlier decode stay as they were
  // when no message was taken.
  if (consumed <= 0) return consumed;
  const std::string_view body = receivedBody();
  // The division drops an incomplete record at the end: 80 bytes give 2 records and the last 8
  // bytes are ignored. The minimum keeps the copy below inside points.
  const size_t records = std::min(body.size() / kPointBytes, kMaxPoints);
  // Clears the whole area first, so that after a list of 5 a list of 2 leaves no old records
  // behind the new ones.
  std::memset(points, 0, sizeof points);
  std::memcpy(points, body.data(), records * kPointBytes);
  // The count is one byte, so kMaxPoints must not exceed 255 or this cast would lose records.
  count = static_cast<uint8_t>(records);
  return consumed;
}

// "xml=" and the text, without a Content-Type line.
int32_t CCuLoadCruiseResponse::encode() {
  std::string body;
  // Uses the same table as the layout, which keeps writing and reading on one key. Flags of 0
  // leave out a trailing "&", and inUri false permits blanks and inner line breaks. A text that
  // holds "&" or ends in a line break is still refused, and nothing is sent to the serializer
  // then.
  if (encodeFormPairs(kCuLoadCruiseResponseFields, *this, 0, false, body) < 0) return cmd_result::kFailed;
  return setBodyAndSerialize(body, kNoContentType);
}

// Both factories of a stem are needed even where only one of its messages, or neither, has a table
// above, because each row of the operation table names a request and a response factory.
RV_CMD_DEFINE_FACTORIES(CuDeviceGrant)
RV_CMD_DEFINE_FACTORIES(InternalAlarm)
RV_CMD_DEFINE_FACTORIES(InternalDeviceStatus)
RV_CMD_DEFINE_FACTORIES(InternalPtz)
RV_CMD_DEFINE_FACTORIES(StopPlayback)
RV_CMD_DEFINE_FACTORIES(QueryRecord)
RV_CMD_DEFINE_FACTORIES(CuQueryPoint)
RV_CMD_DEFINE_FACTORIES(CuCameraOperation)
RV_CMD_DEFINE_FACTORIES(CuLoadCruise)
RV_CMD_DEFINE_FACTORIES(CuSaveCruise)
RV_CMD_DEFINE_FACTORIES(CuPrePoint)
RV_CMD_DEFINE_FACTORIES(PrePoint)

}  // namespace rv
