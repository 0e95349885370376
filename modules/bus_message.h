#pragma once
// The records of the module bus: one internal request, reply or notification (BusMessage),
// and the same message on its way between modules with its four route words (BusEnvelope).
// Both are plain values, copied whole at every hop; a sender starts from a zeroed record so
// unused fields are 0 and texts are zero-padded.
//
// Attachments: only replies and notifications carry one. Every copy of the record holds a
// reference to it, so the attachment ends with the last copy: the module that ends the
// message's journey (reads it and passes no copy on, or drops it) simply lets its copy go.

#include <cstdint>
#include <string_view>

#include "cmdproto/cmd_message.h"
#include "foundation/ref_object.h"

namespace rv {

// Module kinds named by the route words.
enum class ModuleKind : int32_t {
  kNone = 0,
  kKind1 = 1,  // 1002-1199: no module in this system
  kKind2 = 2,  // 1202-1399: no module in this system
  kControl = 3,
  kKind4 = 4,   // 2002-2099: no module in this system (alarm notices end here)
  kKind5 = 5,   // 1602-1799: no module in this system
  kAgent = 6,   // chosen by destId
  kClient = 7,  // the device access client's endpoint; only a source
};

enum class BusKind : int32_t { kRequest = 0, kReply = 1, kNotification = 2 };

// Message codes.
namespace bus_code {
constexpr int32_t kResolve1402 = 1402;
constexpr int32_t kResolve1403 = 1403;
constexpr int32_t kPreset = 1404;
constexpr int32_t kResolve1405 = 1405;
constexpr int32_t kOpenDevice = 1406;
constexpr int32_t kConnect = 1407;
constexpr int32_t kPtz = 1408;
constexpr int32_t kCameraOperation = 1409;
constexpr int32_t kSit = 1410;
constexpr int32_t kPrePoint = 1411;
constexpr int32_t kConnectDms = 1802;    // cuConnectToDMS step
constexpr int32_t kDmsAddClient = 1804;  // dmsAddClient step
constexpr int32_t kAddDvr = 1805;        // addDvr step
constexpr int32_t kGrantClient = 1806;   // dmsGrantClient step
constexpr int32_t kAlarm = 2002;
}  // namespace bus_code

// Results carried in BusMessage::result.
namespace bus_result {
constexpr int32_t kOk = 0;
constexpr int32_t kNotFound = 1;  // no agent, record or grant; or a failed step
constexpr int32_t kNoHandler = 2;
constexpr int32_t kConnectFailed = 3;  // the link the request needs did not connect
constexpr int32_t kEncodeFailed = 4;
constexpr int32_t kQueueFailed = 5;
constexpr int32_t kHttpStatus = 6;  // status outside 200-299, in valueA
// A camera command sent as a request: its link closed before the platform answered it (or
// was closed when it was to go out), or no answer came within the agent's wait.
constexpr int32_t kLinkClosed = 7;
constexpr int32_t kNoAnswer = 8;
}  // namespace bus_result

// Key forms of requests and notifications that name a camera.
namespace key_form {
constexpr int64_t kCameraNumber = 0;
constexpr int64_t kChannelKey = 3;  // "<device id>$<channel>"
}  // namespace key_form

struct BusMessage {
  static constexpr size_t kTextBytes = 256;

  int32_t code = 0;
  int32_t kind = 0;      // BusKind
  int32_t sequence = 0;  // a reply carries its request's
  int32_t result = 0;
  int32_t valueA = 0;
  int32_t valueB = 0;
  RefPtr<CCmdMessage> attachment;
  int64_t longA = 0;
  int64_t longB = 0;
  char textA[kTextBytes] = {};
  char textB[kTextBytes] = {};
  int32_t storedKey = 0;  // key of the request this one was sent on behalf of

  BusKind busKind() const { return static_cast<BusKind>(kind); }
};

struct BusEnvelope {
  BusMessage message;
  int32_t sourceKind = 0;
  int64_t sourceId = 0;
  int32_t destKind = 0;
  int64_t destId = 0;
};

// Copies at most 255 bytes of text into a bus text and zero-pads the rest.
void setBusText(char (&field)[BusMessage::kTextBytes], std::string_view text);
// The text up to its first NUL (at most 255 bytes).
std::string_view busText(const char (&field)[BusMessage::kTextBytes]);

// The module kind a code is routed to; the ranges are closed and tested in this order:
// 1002-1199, 1202-1399, 1402-1599, 1602-1799, 1802-1899, 2002-2099; any other code: none.
ModuleKind destKindForCode(int32_t code);

// A reply to `request`: the message part copied, the route words swapped, kind reply and
// `result` set.
BusEnvelope makeBusReply(const BusEnvelope& request, int32_t result);

}  // namespace rv
