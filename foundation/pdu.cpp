/*
 * Turns received bytes into a message object and a message object back into wire text, driven by
 * tables indexed with the values of PDUHeader and PDUNumber. createPDU picks the request or
 * response form from the first word and calls parse, which copies the head, hands it to the
 * virtual parseStartLine, and then takes the body bytes that have arrived. The start-line parser
 * is expected to call parseHeaderLines, so Content-Length is known before the body is cut out.
 * serialize runs the other way: buildStartLine, which leads to buildHeaderLines and
 * buildExtraHeaders, then the blank line, then the body. The numbers, text fields and buffers in
 * CPDU are the state both directions share.
 */
#include "foundation/pdu.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>

#include "foundation/text_util.h"

namespace rv {

namespace {

// The first CR LF ends the last header line and the second is the blank line, so a head's length
// is the position of this mark plus 4.
constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr size_t kMaxNameChars = 127;
constexpr size_t kMaxValueChars = 127;

// Must stay in PDUHeader order, because the enum value is the index here, in kHeaderWidths and in
// kHeaderOffsets. Too few entries would still compile and leave empty names at the end.
constexpr std::array<std::string_view, kPDUHeaderCount> kHeaderNames = {
    "From",
    "To",
    "CSeq",
    "Call-ID",
    "Contact",
    "Via",
    "Content-Type",
    "Accept",
    "User-Agent",
    "Host",
    "X-Client-Address",
    "X-Transaction-ID",
    "Set-Cookie",
    "Date",
    "Server",
    "Cookie",
    "Accept-Encoding",
    "Accept-Language",
    "Allow",
    "Scale",
    "Speed",
    "Conference",
    "Connection",
    "Content-Base",
    "Content-Encoding",
    "Content-Language",
    "Range",
    "RTP-Info",
    "Session",
    "Timestamp",
    "Transport",
    "WWW-Authenticate",
    "Unsupported",
    "Vary",
    "Expires",
    "Last-Modified",
    "Cache-Control",
    "x-Accept-Retransmit",
    "x-Accept-Dynamic-Rate",
    "x-Dynamic-Rate",
    "Public",
};

// In PDUNumber order, as are kNumberResets and CPDU::numbers_.
constexpr std::array<std::string_view, kPDUNumberCount> kNumberNames = {
    "Content-Length", "Max-Forwards", "Bandwidth", "Blocksize", "Token",
};

// Both 0 and -1 keep a kNumberPositive line out of the output, so a reset message writes just
// Content-Length of these.
constexpr std::array<int32_t, kPDUNumberCount> kNumberResets = {0, -1, -1, -1, 0};

// The index is the content type code, so code 2 gives "application/sdp". The order must match the
// pdu_content_type constants.
constexpr std::array<std::string_view, 6> kContentTypes = {
    "", "text/xml", "application/sdp", "application/http", "text/html", "application/octet-stream",
};

// Running sum of the widths before a field: From is at 0, To at 64, Via at 320, and Content-Type
// at 448 because Via is 128 wide. Changing a width moves the fields behind it without further
// edits.
constexpr std::array<size_t, kPDUHeaderCount> headerOffsets() {
  std::array<size_t, kPDUHeaderCount> at{};
  size_t n = 0;
  for (size_t i = 0; i < kPDUHeaderCount; ++i) {
    at[i] = n;
    n += pdu_detail::kHeaderWidths[i];
  }
  return at;
}
constexpr std::array<size_t, kPDUHeaderCount> kHeaderOffsets = headerOffsets();

// The order header lines are written in. Peers have seen this order for years; keep it.
enum class Line : uint8_t { kText, kNumberAlways, kNumberPositive, kContentType };
// The kind decides which enum the index belongs to, PDUHeader for kText and PDUNumber for the two
// number kinds. A kContentType step does not use it.
struct WriteStep {
  Line kind;
  uint8_t index;
};
constexpr WriteStep text(PDUHeader h) { return {Line::kText, static_cast<uint8_t>(h)}; }
constexpr WriteStep positive(PDUNumber n) { return {Line::kNumberPositive, static_cast<uint8_t>(n)}; }

constexpr WriteStep kWriteOrder[] = {
    {Line::kNumberAlways, static_cast<uint8_t>(PDUNumber::kContentLength)},
    {Line::kContentType, 0},
    text(PDUHeader::kFrom),
    text(PDUHeader::kTo),
    text(PDUHeader::kCallId),
    text(PDUHeader::kContact),
    text(PDUHeader::kCSeq),
    positive(PDUNumber::kMaxForwards),
    text(PDUHeader::kDate),
    text(PDUHeader::kXClientAddress),
    text(PDUHeader::kXTransactionId),
    text(PDUHeader::kVia),
    text(PDUHeader::kServer),
    text(PDUHeader::kSetCookie),
    text(PDUHeader::kCookie),
    text(PDUHeader::kHost),
    text(PDUHeader::kAccept),
    text(PDUHeader::kUserAgent),
    text(PDUHeader::kAcceptEncoding),
    text(PDUHeader::kAcceptLanguage),
    text(PDUHeader::kAllow),
    text(PDUHeader::kConference),
    text(PDUHeader::kConnection),
    text(PDUHeader::kContentBase),
    text(PDUHeader::kContentEncoding),
    text(PDUHeader::kContentLanguage),
    text(PDUHeader::kRange),
    text(PDUHeader::kRtpInfo),
    text(PDUHeader::kSession),
    text(PDUHeader::kTimestamp),
    text(PDUHeader::kTransport),
    text(PDUHeader::kWwwAuthenticate),
    text(PDUHeader::kScale),
    text(PDUHeader::kSpeed),
    text(PDUHeader::kUnsupported),
    text(PDUHeader::kLastModified),
    text(PDUHeader::kVary),
    text(PDUHeader::kExpires),
    positive(PDUNumber::kBandwidth),
    positive(PDUNumber::kBlocksize),
    text(PDUHeader::kCacheControl),
    text(PDUHeader::kXAcceptRetransmit),
    text(PDUHeader::kXAcceptDynamicRate),
    text(PDUHeader::kXDynamicRate),
    text(PDUHeader::kPublic),
    positive(PDUNumber::kToken),
};
// Content-Type has a step of its own instead of a text step, so 41 text headers and 5 numbers make
// 46 steps. This compares counts, not members: a new header needs its own step here.
static_assert(std::size(kWriteOrder) == kPDUHeaderCount + kPDUNumberCount);

// Folds ASCII letters without consulting the locale. Bytes outside A-Z must match exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A line break inside a value would let the value write a header line of its own; a value
// ends at its first CR or LF.
std::string_view singleLine(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] != '\r' && s[n] != '\n') ++n;
  return s.substr(0, n);
}

// Copies s into a field of size bytes (terminator included); true when nothing was cut.
bool storeText(char* field, size_t size, std::string_view s) {
  std::string_view line = singleLine(s);
  size_t n = std::min(line.size(), size - 1);
  if (n > 0) std::memcpy(field, line.data(), n);
  field[n] = '\0';
  // Compared with the whole input rather than the line, so a value stopped at a line break counts
  // as cut too: "abc\r\nX: 1" stores "abc" and gives 3 against 9, false.
  return n == s.size();
}

// Decimal header value the way the parser reads numbers: malformed text gives -1, a value
// beyond int32 the largest int32 (so a limit check sees it as too large, never wrapped).
int32_t decimalValue(std::string_view value) {
  // The value is a view into a longer text with no NUL at its end, so it is copied to get one.
  char text[kMaxValueChars + 1];
  size_t n = std::min(value.size(), kMaxValueChars);
  if (n > 0) std::memcpy(text, value.data(), n);
  text[n] = '\0';
  int64_t v = parseDecimal(text);
  if (v == kBadDecimal) return -1;
  // Narrowing 4294967297 directly would give 1 and pass for a tiny body; capped at 2147483647 it
  // is caught by bodyOverLimit.
  return v > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(v);
}

// Position of the blank line ending the head in bytes[0, length), or -1. A head that
// starts with the blank line is no head.
int32_t findHeadEnd(const char* bytes, int32_t length) {
  // Rejecting short and negative lengths here also keeps the cast to size_t below from turning a
  // negative length into a huge one.
  if (bytes == nullptr || length < static_cast<int32_t>(kHeadEnd.size())) return -1;
  std::string_view all(bytes, static_cast<size_t>(length));
  size_t at = all.find(kHeadEnd);
  if (at == std::string_view::npos || at == 0) return -1;
  return static_cast<int32_t>(at);
}

// The NUL-terminated copy of the head that the line parsers read.
struct HeadCopy {
  // Not initialised; it holds text once copyHeadOf has returned kOk.
  char text[CPDU::kMaxHeadChars + 1];
  int32_t headLength = 0;  // of the head in the bytes, copy or not
};

// kOk and the copy, or kHeadIncomplete.
int32_t copyHeadOf(const char* bytes, int32_t length, HeadCopy& copy) {
  int32_t at = findHeadEnd(bytes, length);
  if (at < 0) return pdu_result::kHeadIncomplete;
  copy.headLength = at + static_cast<int32_t>(kHeadEnd.size());
  // The search covers the received bytes, the copy is capped: a head of 3000 bytes gives
  // headLength 3000 and a text of 2047 characters.
  size_t n = std::min<size_t>(static_cast<size_t>(copy.headLength), CPDU::kMaxHeadChars);
  std::memcpy(copy.text, bytes, n);
  copy.text[n] = '\0';
  // A NUL inside the head ends the text the line parsers see.
  return pdu_result::kOk;
}

// Calls visit(line) for each header line behind the first line of head (a NUL-terminated
// copy), up to the blank line; each line without its CR LF, cut to kMaxLineChars, trimmed.
template <class Visit>
void forEachHeaderLine(const char* head, Visit&& visit) {
  std::string_view rest(head);
  size_t first = rest.find("\r\n");
  // Happens when the copy ends inside a very long first line; there are no header lines to visit
  // then.
  if (first == std::string_view::npos) return;
  rest.remove_prefix(first + 2);
  while (!rest.empty()) {
    size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    if (line.empty()) return;  // the blank line ending the head
    // The cut comes before the trim, so leading blanks count towards the limit. The step to the
    // next line uses the uncut end, so the tail of a long line is not taken for a new line.
    visit(trimmed(line.substr(0, CPDU::kMaxLineChars)));
    if (end == std::string_view::npos) return;  // cut short by the head copy
    rest.remove_prefix(end + 2);
  }
}

struct HeaderLine {
  std::string_view name;
  std::string_view value;
  bool hasColon = false;
};

// Splits at the first colon, so "Host: a:80" gives "Host" and "a:80". The result holds views into
// line. Without a colon both stay empty and hasColon tells the caller so.
HeaderLine splitHeaderLine(std::string_view line) {
  HeaderLine h;
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return h;
  h.hasColon = true;
  h.name = trimmed(line.substr(0, std::min(colon, kMaxNameChars)));
  h.value = trimmed(line.substr(colon + 1, kMaxValueChars));
  return h;
}

// The first line of bytes, up to its CR (or a NUL, or length), cut to kMaxLineChars and
// trimmed, into out (kMaxLineChars + 1 bytes).
std::string_view firstLineOf(const char* bytes, int32_t length, char* out) {
  size_t n = 0;
  // A length of zero or less gives an empty line without reading bytes.
  size_t limit = length > 0 ? static_cast<size_t>(length) : 0;
  while (n < limit && n < static_cast<size_t>(CPDU::kMaxLineChars) && bytes[n] != '\r' && bytes[n] != '\0') ++n;
  std::memcpy(out, bytes, n);
  out[n] = '\0';
  return trimmed(std::string_view(out, n));
}

// Request methods createPDU accepts as the start of a request.
constexpr std::string_view kRequestWords[] = {
    "POST",     "GET",           "PUT",           "INVITE",   "ACK",    "BYE",  "INFO",
    "REGISTER", "OPTIONS",       "DESCRIBE",      "ANNOUNCE", "SETUP",  "PLAY", "PAUSE",
    "TEARDOWN", "GET_PARAMETER", "SET_PARAMETER", "REDIRECT", "RECORD",
};

// Matches the whole word and its case: neither "get" nor "GETX" is found.
bool isRequestWord(std::string_view word) {
  return std::find(std::begin(kRequestWords), std::end(kRequestWords), word) != std::end(kRequestWords);
}

// substr shortens the piece when s is shorter than prefix, so the comparison simply fails.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

// The character buffers have no initialisers of their own; without this call header() would read
// indeterminate bytes.
CPDU::CPDU(PDUKind kind) : kind_(kind) { reset(); }

// Zeroed text fields read as empty, so headers of an earlier message cannot show up in the next
// parse into this object.
void CPDU::reset() {
  method_ = PDUMethod::kNone;
  contentTypeCode_ = pdu_content_type::kOther;
  for (size_t i = 0; i < kPDUNumberCount; ++i) numbers_[i] = kNumberResets[i];
  std::memset(requestUri_, 0, sizeof requestUri_);
  std::memset(textStore_, 0, sizeof textStore_);
  std::memset(body_, 0, sizeof body_);
  std::memset(output_, 0, sizeof output_);
  bodyLength_ = 0;
  outputLength_ = 0;
  headLength_ = 0;
  protocol_ = static_cast<int32_t>(PDUProtocol::kHttp);
}

int32_t CPDU::parse(const char* bytes, int32_t length) {
  HeadCopy head;
  if (copyHeadOf(bytes, length, head) != pdu_result::kOk) return pdu_result::kHeadIncomplete;
  // The detailed start-line codes are folded into kBadStartLine here. headLength_ and the body are
  // set after this check, so a failure leaves their old values.
  if (parseStartLine(head.text) != 0) return pdu_result::kBadStartLine;
  headLength_ = head.headLength;
  bodyLength_ = 0;
  int32_t announced = contentLength();
  // Covers an absent header after a reset (0) and a malformed one (-1); both mean a message
  // without body.
  if (announced < 1) return headLength_;
  int32_t arrived = length - headLength_;
  // With 500 announced and 120 arrived, 120 are taken; with 10000 announced and arrived, 8192.
  // Content-Length keeps the announced number, which lets createPDU tell an incomplete body from
  // one over the limit. arrived cannot be negative, as the head was found within length.
  int32_t take = std::min({announced, arrived, kMaxBodyBytes});
  std::memcpy(body_, bytes + headLength_, static_cast<size_t>(take));
  bodyLength_ = take;
  return headLength_ + take;
}

void CPDU::parseHeaderLines(const char* head) {
  forEachHeaderLine(head, [this](std::string_view line) { applyHeaderLine(line); });
}

// Tries the number names, then the text names, then the hook. A repeated header overwrites the
// earlier one, so the last line counts.
void CPDU::applyHeaderLine(std::string_view line) {
  HeaderLine h = splitHeaderLine(line);
  if (h.hasColon) {
    for (size_t i = 0; i < kPDUNumberCount; ++i) {
      if (equalsNoCase(h.name, kNumberNames[i])) {
        numbers_[i] = decimalValue(h.value);
        return;
      }
    }
    for (size_t i = 0; i < kPDUHeaderCount; ++i) {
      if (equalsNoCase(h.name, kHeaderNames[i])) {
        auto which = static_cast<PDUHeader>(i);
        // Content-Type needs its code updated along with its text; setHeader would leave the old
        // code in place.
        if (which == PDUHeader::kContentType) {
          setContentType(h.value);
        } else {
          setHeader(which, h.value);
        }
        return;
      }
    }
  }
  // Reached by unknown names and by lines without a colon. The hook gets the unsplit line, not the
  // shortened name and value.
  parseExtraHeader(line);
}

int32_t CPDU::parseExtraHeader(std::string_view /*line*/) { return 0; }

int32_t CPDU::buildExtraHeaders() { return 0; }

// The header lines end with their own CR LF, so the extra one appended after buildStartLine forms
// the blank line. The returned pointer is this object's buffer and is overwritten by the next
// call.
const char* CPDU::serialize() {
  outputLength_ = 0;
  output_[0] = '\0';
  // Changes the message itself, and must come before the header lines are written, because
  // Content-Length is among them. A positive value is kept: with 40 set and 100 bytes held, 40
  // bytes are sent.
  if (contentLength() <= 0) setContentLength(bodyLength_);
  int32_t announced = contentLength();
  // Only bytes the body holds are ever sent.
  bool ok = announced <= bodyLength_ && buildStartLine() && appendOutput("\r\n");
  if (ok && announced > 0) {
    // Strictly less, to leave a byte for the NUL: at most 9215 bytes go out, so a full body of
    // 8192 leaves 1023 for the head.
    ok = outputLength_ + announced < kOutputBytes;
    if (ok) {
      std::memcpy(output_ + outputLength_, body_, static_cast<size_t>(announced));
      outputLength_ += announced;
      output_[outputLength_] = '\0';
    }
  }
  // A failed step may have left part of a line behind; clearing it keeps getOutput and output from
  // handing out half a message.
  if (!ok) {
    outputLength_ = 0;
    output_[0] = '\0';
    return nullptr;
  }
  return output_;
}

bool CPDU::appendOutput(std::string_view text) {
  // Also avoids calling memcpy with the null pointer an empty view may hold.
  if (text.empty()) return true;
  // At 9210 bytes written, 5 more fit and 6 are refused, because the NUL needs the last byte.
  if (static_cast<size_t>(outputLength_) + text.size() >= sizeof output_) return false;
  std::memcpy(output_ + outputLength_, text.data(), text.size());
  outputLength_ += static_cast<int32_t>(text.size());
  output_[outputLength_] = '\0';
  return true;
}

bool CPDU::buildHeaderLines() {
  for (const WriteStep& step : kWriteOrder) {
    bool ok = true;
    switch (step.kind) {
      case Line::kText:
        ok = writeTextHeader(static_cast<PDUHeader>(step.index));
        break;
      case Line::kNumberAlways:
        ok = writeNumberHeader(static_cast<PDUNumber>(step.index));
        break;
      case Line::kNumberPositive:
        // A value of 0 or less counts as success with nothing written, so the loop goes on.
        ok = number(static_cast<PDUNumber>(step.index)) <= 0 || writeNumberHeader(static_cast<PDUNumber>(step.index));
        break;
      case Line::kContentType:
        ok = writeContentType();
        break;
    }
    if (!ok) return false;
  }
  return buildExtraHeaders() >= 0;
}

bool CPDU::writeTextHeader(PDUHeader which) {
  std::string_view value = header(which);
  // An unset header and one set to empty text look the same and produce no line.
  if (value.empty()) return true;
  return appendOutput(headerName(which)) && appendOutput(": ") && appendOutput(value) && appendOutput("\r\n");
}

bool CPDU::writeNumberHeader(PDUNumber which) {
  // Enough for an int32, which needs at most 11 characters with its sign. to_chars writes no NUL,
  // so the view below is built from end.
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number(which));
  if (ec != std::errc()) return false;
  return appendOutput(numberName(which)) && appendOutput(": ") &&
         appendOutput(std::string_view(digits, static_cast<size_t>(end - digits))) && appendOutput("\r\n");
}

// A code from 1 to 5 wins over the stored text, so setContentTypeCode(2) alone writes
// "application/sdp". With a negative code the stored text is written if there is any.
bool CPDU::writeContentType() {
  std::string_view value = header(PDUHeader::kContentType);
  if (contentTypeCode_ >= 1 && contentTypeCode_ < static_cast<int32_t>(kContentTypes.size())) {
    value = kContentTypes[static_cast<size_t>(contentTypeCode_)];
  } else if (contentTypeCode_ < 0 && value.empty()) {
    return true;
  }
  // Code 0 or above the table writes the text, even when it is empty.
  return appendOutput(headerName(PDUHeader::kContentType)) && appendOutput(": ") && appendOutput(value) &&
         appendOutput("\r\n");
}

// bytes must not overlap body_, since memcpy is used. Older bytes behind the new end stay in the
// buffer; bodyLength_ marks where the body stops.
bool CPDU::setBody(std::span<const uint8_t> bytes) {
  if (bytes.size() > static_cast<size_t>(kMaxBodyBytes)) return false;
  if (!bytes.empty()) std::memcpy(body_, bytes.data(), bytes.size());
  bodyLength_ = static_cast<int32_t>(bytes.size());
  setContentLength(bodyLength_);
  return true;
}

bool CPDU::setBody(std::string_view text) {
  return setBody(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Also false when the URI was ended at a line break.
bool CPDU::setRequestUri(std::string_view uri) { return storeText(requestUri_, sizeof requestUri_, uri); }

// The view points into textStore_, so a later setHeader or reset changes what it shows.
std::string_view CPDU::header(PDUHeader which) const {
  size_t i = static_cast<size_t>(which);
  if (i >= kPDUHeaderCount) return {};
  const char* field = textStore_ + kHeaderOffsets[i];
  return {field, strnlen(field, pdu_detail::kHeaderWidths[i])};
}

// For kContentType this changes the text but not the code, and a code from 1 to 5 would still
// decide what is written; setContentType keeps the two in step.
bool CPDU::setHeader(PDUHeader which, std::string_view value) {
  size_t i = static_cast<size_t>(which);
  if (i >= kPDUHeaderCount) return false;
  return storeText(textStore_ + kHeaderOffsets[i], pdu_detail::kHeaderWidths[i], value);
}

bool CPDU::setContentType(std::string_view text) {
  contentTypeCode_ = pdu_content_type::kOther;
  // Codes start at 1. The match is exact, so "text/xml; charset=utf-8" stays kOther and goes out
  // as text.
  for (size_t i = 1; i < kContentTypes.size(); ++i) {
    if (text == kContentTypes[i]) contentTypeCode_ = static_cast<int32_t>(i);
  }
  return setHeader(PDUHeader::kContentType, text);
}

std::string_view CPDU::headerName(PDUHeader which) {
  size_t i = static_cast<size_t>(which);
  return i < kPDUHeaderCount ? kHeaderNames[i] : std::string_view();
}

std::string_view CPDU::numberName(PDUNumber which) {
  size_t i = static_cast<size_t>(which);
  return i < kPDUNumberCount ? kNumberNames[i] : std::string_view();
}

std::unique_ptr<CPDU> createPDU(const char* bytes, int32_t length, int32_t& consumed, bool wholeBody,
                                int64_t* messageLength) {
  if (bytes == nullptr || length <= 0) return nullptr;
  char lineBuf[CPDU::kMaxLineChars + 1];
  std::string_view line = firstLineOf(bytes, length, lineBuf);
  // Without a space find gives npos and the whole line is the word.
  std::string_view word = line.substr(0, line.find(' '));
  std::unique_ptr<CPDU> message;
  if (isRequestWord(word)) {
    // Running out of memory ends like an unrecognised line: null, with consumed untouched.
    message.reset(new (std::nothrow) CPDURequest());
  } else if (startsWith(line, "HTTP") || startsWith(line, "SIP") || startsWith(line, "RTSP")) {
    message.reset(new (std::nothrow) CPDUResponse());
  }
  if (message == nullptr) return nullptr;
  consumed = message->parse(bytes, length);
  if (consumed < 0) return nullptr;
  int32_t announced = message->contentLength();
  // Added as int64 because Content-Length can be as large as the int32 maximum. Set before the
  // body checks, so the caller can skip a message refused below.
  if (messageLength != nullptr) *messageLength = int64_t{message->headLength()} + std::max(announced, 0);
  // Must precede the completeness check: a body announced as 10000 holds at most 8192 bytes, so it
  // would look incomplete however much arrived.
  if (wholeBody && message->bodyOverLimit()) {
    consumed = pdu_result::kBodyTooLarge;
    return nullptr;
  }
  // consumed is not negative here: a 27-byte head with 120 of 500 body bytes gives null and 147.
  // Callers must test the pointer, not just consumed.
  if (wholeBody && message->getBodyLength() < announced) return nullptr;
  return message;
}

// Does not look at the start line, so kOk means a complete head, not a message parse would accept.
// info is untouched on kHeadIncomplete.
int32_t scanPDUHead(const char* bytes, int32_t length, PDUHeadInfo& info) {
  HeadCopy head;
  if (copyHeadOf(bytes, length, head) != pdu_result::kOk) return pdu_result::kHeadIncomplete;
  info.headLength = head.headLength;
  int32_t announced = 0;
  forEachHeaderLine(head.text, [&announced](std::string_view line) {
    HeaderLine h = splitHeaderLine(line);
    if (h.hasColon && equalsNoCase(h.name, kNumberNames[static_cast<size_t>(PDUNumber::kContentLength)])) {
      // Overwritten on a repeat, so the last Content-Length counts, as in applyHeaderLine.
      announced = decimalValue(h.value);
    }
  });
  info.contentLength = std::max(announced, 0);
  return pdu_result::kOk;
}

// Stricter than createPDU, which takes "HTTP" without the slash and a method word with nothing
// behind it.
bool isPDUStart(std::string_view text) {
  if (startsWith(text, "HTTP/") || startsWith(text, "RTSP/") || startsWith(text, "SIP/")) return true;
  size_t space = text.find(' ');
  // The npos test matters: substr would otherwise return the whole text, and a bare "GET" would
  // pass without its space.
  return space != std::string_view::npos && isRequestWord(text.substr(0, space));
}

}  // namespace rv
