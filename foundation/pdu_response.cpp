/*
 * Reads and writes the status line of a response. parseStartLine checks the status before it
 * stores anything, so kBadStatus leaves protocol, status and reason as they were and the headers
 * unread. buildStartLine works from the stored values and takes the version from the protocol
 * alone.
 */
#include "foundation/pdu_response.h"

#include <cstdio>
#include <cstring>

#include "foundation/text_util.h"

namespace rv {

namespace {

// Wide enough that a longer status word still shows as longer: with room for three characters,
// "2000" would be cut to "200" and pass isThreeDigits.
constexpr size_t kMaxStatusFieldChars = 63;

bool isThreeDigits(std::string_view s) {
  return s.size() == 3 && s[0] >= '0' && s[0] <= '9' && s[1] >= '0' && s[1] <= '9' && s[2] >= '0' && s[2] <= '9';
}

std::string_view versionOf(int32_t protocol) {
  switch (static_cast<PDUProtocol>(protocol)) {
    case PDUProtocol::kHttp:
      return "HTTP/1.1";
    case PDUProtocol::kSip:
      return "SIP/2.0";
    case PDUProtocol::kRtsp:
      return "RTSP/1.0";
  }
  return {};
}

}  // namespace

CPDUResponse::CPDUResponse() : CPDU(PDUKind::kResponse) {}

bool CPDUResponse::setReason(std::string_view reason) {
  // The reason ends at the first CR or LF, since a line break inside it would end the start line
  // early when written. The result compares with the whole input, so this cut gives false too.
  size_t cut = 0;
  while (cut < reason.size() && reason[cut] != '\r' && reason[cut] != '\n') ++cut;
  std::string_view line = reason.substr(0, cut);
  size_t n = std::min(line.size(), sizeof reason_ - 1);
  if (n > 0) std::memcpy(reason_, line.data(), n);
  reason_[n] = '\0';
  return n == reason.size();
}

int32_t CPDUResponse::parseStartLine(const char* head) {
  char line[kMaxLineChars + 1];
  copyUntil(head, '\r', line, sizeof line);
  trim(line);
  char field[kMaxStatusFieldChars + 1];
  copyField(line, ' ', 2, field, sizeof field);
  // A status that is not three digits is no status line; taking its first digits would
  // hand the caller a status the peer never sent.
  if (!isThreeDigits(field)) return pdu_result::kBadStatus;
  std::string_view text(line);
  if (text.starts_with("HTTP")) {
    setProtocol(static_cast<int32_t>(PDUProtocol::kHttp));
  } else if (text.starts_with("SIP")) {
    setProtocol(static_cast<int32_t>(PDUProtocol::kSip));
  } else if (text.starts_with("RTSP")) {
    setProtocol(static_cast<int32_t>(PDUProtocol::kRtsp));
  }
  status_ = static_cast<int32_t>(parseDecimal(field));
  // In "HTTP/1.1 404 Not Found" the second space is at 12, so the reason starts at 13. Without a
  // second space it becomes empty, replacing the default "OK".
  int32_t second = findNthChar(2, line, ' ');
  setReason(second < 0 ? std::string_view() : text.substr(static_cast<size_t>(second) + 1));
  parseHeaderLines(head);
  return pdu_result::kOk;
}

bool CPDUResponse::buildStartLine() {
  std::string_view version = versionOf(getProtocol());
  if (!version.empty()) {
    char digits[16];
    int n = std::snprintf(digits, sizeof digits, "%d", status_);
    if (n < 0 || static_cast<size_t>(n) >= sizeof digits) return false;
    bool ok = appendOutput(version) && appendOutput(" ") &&
              appendOutput(std::string_view(digits, static_cast<size_t>(n))) && appendOutput(" ") &&
              appendOutput(reason()) && appendOutput("\r\n");
    if (!ok) return false;
  }
  return buildHeaderLines();
}

}  // namespace rv
