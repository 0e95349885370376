/*
 * Cuts texts to fit the fixed fields of a bus message and reads them back, maps a message code to
 * the module kind that handles it, and turns a request round into its reply.
 */
#include "modules/bus_message.h"

#include <algorithm>
#include <cstring>

namespace rv {

void setBusText(char (&field)[BusMessage::kTextBytes], std::string_view text) {
  const size_t n = std::min(text.size(), BusMessage::kTextBytes - 1);
  std::memset(field, 0, sizeof field);
  if (n > 0) std::memcpy(field, text.data(), n);
}

std::string_view busText(const char (&field)[BusMessage::kTextBytes]) {
  return std::string_view(field, strnlen(field, BusMessage::kTextBytes - 1));
}

ModuleKind destKindForCode(int32_t code) {
  struct Range {
    int32_t low, high;
    ModuleKind kind;
  };
  static constexpr Range kRanges[] = {
      {1002, 1199, ModuleKind::kKind1}, {1202, 1399, ModuleKind::kKind2}, {1402, 1599, ModuleKind::kControl},
      {1602, 1799, ModuleKind::kKind5}, {1802, 1899, ModuleKind::kAgent}, {2002, 2099, ModuleKind::kKind4},
  };
  // Codes in the gaps match no range: 1199 gives kKind1, while 1200 and 1201 give kNone.
  for (const Range& r : kRanges) {
    if (code >= r.low && code <= r.high) return r.kind;
  }
  return ModuleKind::kNone;
}

BusEnvelope makeBusReply(const BusEnvelope& request, int32_t result) {
  BusEnvelope reply;
  // The copy keeps the request's code and sequence, so the sender can match the reply to what it
  // asked.
  reply.message = request.message;
  reply.sourceKind = request.destKind;
  reply.sourceId = request.destId;
  reply.destKind = request.sourceKind;
  reply.destId = request.sourceId;
  reply.message.kind = static_cast<int32_t>(BusKind::kReply);
  reply.message.result = result;
  return reply;
}

}  // namespace rv
