#include "cmdproto/form_codec.h"

#include <cstring>

#include "cmdproto/field_codec.h"
#include "foundation/text_util.h"
#include "platform/debug_log.h"

namespace rv {
namespace {

bool isEmptyText(const FieldLayout& f, CCmdMessage& m) {
  return f.type == FieldType::kText && static_cast<const char*>(f.at(m))[0] == '\0';
}

// The reader splits a pair at its first "=" and trims its ends, so "=" and inner line
// breaks come back as they were. Refused: "&", which would split the pair; a CR or LF among
// the characters trimming removes, which would come back without it; and in a URI any
// blank or line break, which would end the request line.
bool safeValue(std::string_view value, bool inUri) {
  constexpr std::string_view kLineBreaks = "\r\n";
  if (value.find('&') != std::string_view::npos) return false;
  if (inUri && value.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  const std::string_view kept = trimmed(value);
  const std::string_view cutFront = value.substr(0, static_cast<size_t>(kept.data() - value.data()));
  const std::string_view cutBack = value.substr(cutFront.size() + kept.size());
  return cutFront.find_first_of(kLineBreaks) == std::string_view::npos &&
         cutBack.find_first_of(kLineBreaks) == std::string_view::npos;
}

}  // namespace

int32_t encodeFormPairs(std::span<const FieldLayout> fields, CCmdMessage& m, uint8_t messageFlags, bool inUri,
                        std::string& out) {
  std::string pairs;
  pairs.reserve(512);
  bool first = true;
  for (const FieldLayout& f : fields) {
    if ((f.flags & field_flag::kOmitEmpty) && isEmptyText(f, m)) continue;
    if (!first) pairs += '&';
    first = false;
    pairs += f.name;
    pairs += '=';
    const size_t valueStart = pairs.size();
    if (!appendFieldValue(f, m, pairs)) return -1;
    if (!safeValue(std::string_view(pairs).substr(valueStart), inUri)) {
      platform::debugPrint("form pair %s not written: its value holds \"&\" or a line break the reader would lose",
                           f.name);
      return -1;
    }
  }
  if ((messageFlags & message_flag::kTrailingAmp) && !first) pairs += '&';
  out += pairs;
  return 0;
}

void forEachFormPair(std::string_view body, const std::function<void(std::string_view, std::string_view)>& onPair) {
  while (!body.empty()) {
    const size_t amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    onPair(trimmed(pair.substr(0, eq)), trimmed(pair.substr(eq + 1)));
  }
}

void decodeFormPairs(std::span<const FieldLayout> fields, CCmdMessage& m, std::string_view body) {
  forEachFormPair(body, [&](std::string_view name, std::string_view value) {
    for (const FieldLayout& f : fields) {
      if (!(f.flags & field_flag::kWriteOnly) && name == f.name) {
        readFieldValue(f, m, value);
        return;
      }
    }
  });
}

std::string_view formText(const char* body, int32_t length) {
  if (!body || length <= 0) return {};
  const void* nul = std::memchr(body, 0, static_cast<size_t>(length));
  const size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - body) : static_cast<size_t>(length);
  return std::string_view(body, n);
}

}  // namespace rv
