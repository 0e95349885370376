/*
 * Turns the first line of a request into method, protocol and URI, and writes such a line back.
 * Both directions use one table, kMethods: parseStartLine looks the first word up by name,
 * buildStartLine looks the stored method up by value. Header lines come second in both, and are
 * parsed only once the method was recognised.
 */
#include "foundation/pdu_request.h"

#include <cstring>
#include <optional>

#include "foundation/text_util.h"

namespace rv {

namespace {

struct MethodRow {
  std::string_view name;
  PDUMethod method;
  std::optional<PDUProtocol> protocol;  // set by the parser; HTTP methods keep the protocol
  std::string_view version;             // written; empty: no start line
};

// Three rows share kNotWritten, so their methods are recognised when parsed but cannot be told
// apart afterwards. Each other method value has one row, which makes the lookup by method
// unambiguous.
constexpr MethodRow kMethods[] = {
    {"GET", PDUMethod::kGet, std::nullopt, "HTTP/1.1"},
    {"PUT", PDUMethod::kPut, std::nullopt, "HTTP/1.1"},
    {"POST", PDUMethod::kPost, std::nullopt, "HTTP/1.1"},
    {"OPTIONS", PDUMethod::kOptions, PDUProtocol::kRtsp, "RTSP/1.0"},
    {"DELETE", PDUMethod::kNotWritten, std::nullopt, ""},
    {"CONNECT", PDUMethod::kNotWritten, std::nullopt, ""},
    {"TRACE", PDUMethod::kNotWritten, std::nullopt, ""},
    {"INVITE", PDUMethod::kInvite, PDUProtocol::kSip, "SIP/2.0"},
    {"ACK", PDUMethod::kAck, PDUProtocol::kSip, "SIP/2.0"},
    {"BYE", PDUMethod::kBye, PDUProtocol::kSip, "SIP/2.0"},
    {"INFO", PDUMethod::kInfo, PDUProtocol::kSip, "SIP/2.0"},
    {"REGISTER", PDUMethod::kRegister, PDUProtocol::kSip, "SIP/2.0"},
    {"DESCRIBE", PDUMethod::kDescribe, PDUProtocol::kRtsp, "RTSP/1.0"},
    {"ANNOUNCE", PDUMethod::kAnnounce, PDUProtocol::kRtsp, "RTSP/1.0"},
    {"SETUP", PDUMethod::kSetup, PDUProtocol::kRtsp, "RTSP/1.0"},
    {"PLAY", PDUMethod::kPlay, PDUProtocol::kRtsp, "RTSP/1.0"},
    {"PAUSE", PDUMethod::kPause, PDUProtocol::kRtsp, "RTSP/1.0"},
    {"TEARDOWN", PDUMethod::kTeardown, PDUProtocol::kRtsp, "RTSP/1.0"},
    {"GET_PARAMETER", PDUMethod::kGetParameter, PDUProtocol::kRtsp, "RTSP/1.0"},
    {"SET_PARAMETER", PDUMethod::kSetParameter, PDUProtocol::kRtsp, "RTSP/1.0"},
    {"REDIRECT", PDUMethod::kRedirect, PDUProtocol::kRtsp, "RTSP/1.0"},
    {"RECORD", PDUMethod::kRecord, PDUProtocol::kRtsp, "RTSP/1.0"},
};

const MethodRow* rowByName(std::string_view name) {
  for (const MethodRow& row : kMethods) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

const MethodRow* rowByMethod(PDUMethod method) {
  // Without this test the loop would stop at the DELETE row, and a start line with an empty
  // version would be written.
  if (method == PDUMethod::kNotWritten) return nullptr;
  for (const MethodRow& row : kMethods) {
    if (row.method == method) return &row;
  }
  return nullptr;
}

}  // namespace

int32_t CPDURequest::parseStartLine(const char* head) {
  char line[kMaxLineChars + 1];
  copyUntil(head, '\r', line, sizeof line);
  trim(line);
  std::string_view text(line);
  // The whole word must match, in the same case: "GET_PARAMETER x RTSP/1.0" finds its own row, not
  // GET. With no space in the line, the entire line is the word.
  const MethodRow* row = rowByName(text.substr(0, text.find(' ')));
  if (row == nullptr) {
    setMethod(PDUMethod::kUnknown);
    return pdu_result::kUnknownMethod;
  }
  setMethod(row->method);
  // The protocol comes from the table, not from the version in the line; for GET, PUT and POST the
  // value set earlier stays.
  if (row->protocol) setProtocol(static_cast<int32_t>(*row->protocol));
  char uri[kMaxUriChars + 1];
  copyField(line, ' ', 2, uri, sizeof uri);
  setRequestUri(uri);
  parseHeaderLines(head);
  return pdu_result::kOk;
}

bool CPDURequest::buildStartLine() {
  if (const MethodRow* row = rowByMethod(method())) {
    bool ok = appendOutput(row->name) && appendOutput(" ") && appendOutput(requestUri()) && appendOutput(" ") &&
              appendOutput(row->version) && appendOutput("\r\n");
    if (!ok) return false;
  }
  return buildHeaderLines();
}

}  // namespace rv
