#pragma once
// One message of the text protocols this client speaks: HTTP/1.1 (the command protocol),
// RTSP/1.0 (the stream service) and SIP/2.0 (known to the parser and writer, spoken by no
// peer of ours). A message is a start line, a fixed set of known header fields held in
// fixed-width fields, and a body of at most kMaxBodyBytes. It parses from received bytes
// (`parse`), writes itself into its own output buffer (`serialize`), and classes built on
// it add header lines of their own through two hooks (`parseExtraHeader`,
// `buildExtraHeaders`).
//
// A message is one fixed-size object: parsing and writing allocate nothing. It is used by
// one thread at a time (built by the sender, or parsed by the receiver before it is handed
// on); only the reference count is guarded.
//
// Including this header gives the request and response forms (CPDURequest, CPDUResponse)
// too.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "foundation/ref_object.h"

namespace rv {

namespace pdu_result {
constexpr int32_t kOk = 0;
// The bytes hold no complete head yet: keep them and wait for more.
constexpr int32_t kHeadIncomplete = -100;
// The start line is not one this parser accepts (unknown method, malformed status line).
constexpr int32_t kBadStartLine = -1;
// createPDU with the whole body required, for a Content-Length above kMaxBodyBytes: the
// body can never be held. The message's whole length (head plus Content-Length) is reported
// so the caller can skip past it.
constexpr int32_t kBodyTooLarge = -3;
// From parseStartLine: the first word of a request line is no method of the table.
constexpr int32_t kUnknownMethod = -101;
// From parseStartLine: a status line whose status is not three digits.
constexpr int32_t kBadStatus = -102;
}  // namespace pdu_result

// Request methods. The codes are those the message classes built on CPDU store and compare.
enum class PDUMethod : int32_t {
  kNone = -1,  // reset value: no start line is written
  kGet = 0,
  kPut = 1,
  kPost = 2,
  kOptions = 5,
  kUnknown = 7,     // a first word not in the table; the parse fails
  kNotWritten = 9,  // "DELETE", "CONNECT", "TRACE": parsed, but no start line is written
  kInvite = 11,
  kAck = 12,
  kBye = 13,
  kInfo = 14,
  kRegister = 15,
  kDescribe = 22,
  kAnnounce = 23,
  kSetup = 24,
  kPlay = 25,
  kPause = 26,
  kTeardown = 27,
  kGetParameter = 28,
  kSetParameter = 29,
  kRedirect = 30,
  kRecord = 31,
};

enum class PDUProtocol : int32_t { kHttp = 1, kSip = 2, kRtsp = 3 };

enum class PDUKind : int32_t { kRequest = 1, kResponse = 2 };

// Content-Type codes; any other type text is kept only in the header's text with code -1.
namespace pdu_content_type {
constexpr int32_t kOther = -1;
constexpr int32_t kTextXml = 1;
constexpr int32_t kApplicationSdp = 2;
constexpr int32_t kApplicationHttp = 3;
constexpr int32_t kTextHtml = 4;
constexpr int32_t kOctetStream = 5;
}  // namespace pdu_content_type

// The known text headers, each held in a field of fixed width (widths in pdu.cpp; a value
// keeps at most width - 1 characters and a longer one is cut).
enum class PDUHeader : uint8_t {
  kFrom,
  kTo,
  kCSeq,
  kCallId,
  kContact,
  kVia,
  kContentType,  // the text; see also contentTypeCode()
  kAccept,
  kUserAgent,
  kHost,
  kXClientAddress,
  kXTransactionId,
  kSetCookie,
  kDate,
  kServer,
  kCookie,
  kAcceptEncoding,
  kAcceptLanguage,
  kAllow,
  kScale,
  kSpeed,
  kConference,
  kConnection,
  kContentBase,
  kContentEncoding,
  kContentLanguage,
  kRange,
  kRtpInfo,
  kSession,
  kTimestamp,
  kTransport,
  kWwwAuthenticate,
  kUnsupported,
  kVary,
  kExpires,
  kLastModified,
  kCacheControl,
  kXAcceptRetransmit,
  kXAcceptDynamicRate,
  kXDynamicRate,
  kPublic,
  kCount
};
constexpr size_t kPDUHeaderCount = static_cast<size_t>(PDUHeader::kCount);

namespace pdu_detail {
// Field widths in bytes (terminator included), in PDUHeader order.
inline constexpr uint16_t kHeaderWidths[kPDUHeaderCount] = {
    64,  64, 64, 64, 64, 128, 64, 128,              // From .. Accept
    64,  64, 64, 64, 64, 64,  64, 64,  64, 64, 64,  // User-Agent .. Allow
    64,  64, 64, 64, 64, 64,  64, 64,  64, 64, 64,  // Scale .. Timestamp
    128,                                            // Transport
    64,  64, 64, 64, 64,                            // WWW-Authenticate .. Last-Modified
    32,  32, 4,  16, 64,                            // Cache-Control .. Public
};
constexpr size_t textStoreBytes() {
  size_t n = 0;
  for (uint16_t w : kHeaderWidths) n += w;
  return n;
}
inline constexpr size_t kTextStoreBytes = textStoreBytes();
}  // namespace pdu_detail

// The numeric headers.
enum class PDUNumber : uint8_t { kContentLength, kMaxForwards, kBandwidth, kBlocksize, kToken, kCount };
constexpr size_t kPDUNumberCount = static_cast<size_t>(PDUNumber::kCount);

// What a head announces, read without building a message (the stream framer frames by it).
struct PDUHeadInfo {
  int32_t headLength = 0;     // bytes up to and including the blank line
  int64_t contentLength = 0;  // as the header says (0 when absent or malformed)
};

class CPDU : public CRefObject {
 public:
  static constexpr int32_t kMaxBodyBytes = 8192;
  static constexpr int32_t kOutputBytes = 9216;
  // The head is parsed from a copy of at most this many characters; a longer head is still
  // consumed whole, its lines beyond the copy go unread.
  static constexpr int32_t kMaxHeadChars = 2047;
  static constexpr int32_t kMaxLineChars = 255;
  static constexpr int32_t kMaxUriChars = 255;
  static constexpr int32_t kMaxReasonChars = 63;

  ~CPDU() override = default;

  // Every field to its reset value; the kind stays.
  void reset();

  // Parses one message from the head of bytes, which are followed by a NUL (the caller keeps
  // its receive buffer terminated). Returns the bytes consumed: the head plus the body bytes
  // taken (as far as they have arrived, at most kMaxBodyBytes), kHeadIncomplete, or
  // kBadStartLine. Parse into a new or reset message: header fields the bytes do not name
  // keep their values. A failure changes nothing but the method code (kUnknown for an
  // unknown method).
  [[nodiscard]] int32_t parse(const char* bytes, int32_t length);

  // Writes the whole message into the output buffer and returns it. A Content-Length of 0
  // or less is first set to the body length. Null (output length 0) when head and body
  // would not fit in kOutputBytes (nothing is ever cut), when Content-Length is more than
  // the body bytes held (they would be bytes never copied in), or when buildExtraHeaders
  // fails.
  const char* serialize();
  const char* getOutput() const { return output_; }
  int32_t getOutputLength() const { return outputLength_; }
  std::string_view output() const { return {output_, static_cast<size_t>(outputLength_)}; }

  // The body bytes held (after a parse, or as set), with their count in length.
  const char* getBody(int32_t& length) const {
    length = bodyLength_;
    return body_;
  }
  std::span<const uint8_t> body() const {
    return {reinterpret_cast<const uint8_t*>(body_), static_cast<size_t>(bodyLength_)};
  }
  int32_t getBodyLength() const { return bodyLength_; }
  // Sets the body and Content-Length to the given bytes; false (nothing changed) when they
  // exceed kMaxBodyBytes.
  bool setBody(std::span<const uint8_t> bytes);
  bool setBody(std::string_view text);
  // True when the announced Content-Length exceeds what a message can hold: the body holds
  // only its first kMaxBodyBytes.
  bool bodyOverLimit() const { return contentLength() > kMaxBodyBytes; }

  int32_t getKind() const { return static_cast<int32_t>(kind_); }
  int32_t getProtocol() const { return protocol_; }
  void setProtocol(int32_t protocol) { protocol_ = protocol; }

  PDUMethod method() const { return method_; }
  void setMethod(PDUMethod method) { method_ = method; }
  std::string_view requestUri() const { return requestUri_; }
  // False when the URI was cut to kMaxUriChars.
  bool setRequestUri(std::string_view uri);

  // Known text headers. setHeader cuts to the field's width and returns false when it did.
  std::string_view header(PDUHeader which) const;
  bool setHeader(PDUHeader which, std::string_view value);
  int32_t number(PDUNumber which) const { return numbers_[static_cast<size_t>(which)]; }
  void setNumber(PDUNumber which, int32_t value) { numbers_[static_cast<size_t>(which)] = value; }

  int32_t contentLength() const { return number(PDUNumber::kContentLength); }
  void setContentLength(int32_t length) { setNumber(PDUNumber::kContentLength, length); }
  int32_t contentTypeCode() const { return contentTypeCode_; }
  void setContentTypeCode(int32_t code) { contentTypeCode_ = code; }
  // Sets the text and the code the table gives it (kOther for any other text).
  bool setContentType(std::string_view text);

  // Head length of the last successful parse (0 before one).
  int32_t headLength() const { return headLength_; }

  // Wire names and widths of the known headers (for writers of extra headers and tests).
  static std::string_view headerName(PDUHeader which);
  static std::string_view numberName(PDUNumber which);
  static int32_t headerWidth(PDUHeader which) { return pdu_detail::kHeaderWidths[static_cast<size_t>(which)]; }

 protected:
  explicit CPDU(PDUKind kind);

  // Parses the start line and then the header lines (parseHeaderLines) from head, the NUL-
  // terminated copy of the head. pdu_result::kOk, or kUnknownMethod / kBadStatus (the parse
  // then fails).
  [[nodiscard]] virtual int32_t parseStartLine(const char* head) = 0;
  // Appends the start line and then the header lines (buildHeaderLines); false when the
  // output would overflow.
  virtual bool buildStartLine() = 0;
  // Called for every header line whose name is no known header (and a line without ':'),
  // trimmed, name and value as received. The result is ignored; the base does nothing.
  virtual int32_t parseExtraHeader(std::string_view line);
  // Called after the known header lines are written, before the blank line; append with
  // appendOutput. The base does nothing. A negative result fails the serialize.
  virtual int32_t buildExtraHeaders();

  // For the start-line parsers: walks the header lines behind the first line of head.
  void parseHeaderLines(const char* head);
  // For the start-line writers and buildExtraHeaders: appends text to the output; false
  // (nothing appended) when it would not leave room for the terminating NUL.
  bool appendOutput(std::string_view text);
  bool buildHeaderLines();

 private:
  void applyHeaderLine(std::string_view line);
  bool writeTextHeader(PDUHeader which);
  bool writeNumberHeader(PDUNumber which);
  bool writeContentType();

  PDUMethod method_ = PDUMethod::kNone;
  int32_t contentTypeCode_ = pdu_content_type::kOther;
  int32_t numbers_[kPDUNumberCount] = {};
  // The buffers below are cleared by reset(), which the constructor runs.
  char requestUri_[kMaxUriChars + 1];
  // The text headers, one after another at the offsets pdu_detail gives.
  char textStore_[pdu_detail::kTextStoreBytes];
  char body_[kMaxBodyBytes];
  char output_[kOutputBytes];
  int32_t bodyLength_ = 0;
  int32_t outputLength_ = 0;
  int32_t headLength_ = 0;
  const PDUKind kind_;
  int32_t protocol_ = static_cast<int32_t>(PDUProtocol::kHttp);
};

// Classifies the first line of bytes (followed by a NUL) and parses the message there.
// A first word of "POST", "GET", "PUT", "INVITE", "ACK", "BYE", "INFO", "REGISTER",
// "OPTIONS", "DESCRIBE", "ANNOUNCE", "SETUP", "PLAY", "PAUSE", "TEARDOWN",
// "GET_PARAMETER", "SET_PARAMETER", "REDIRECT" or "RECORD" makes a CPDURequest; a line that
// starts with "HTTP", "SIP" or "RTSP" a CPDUResponse; anything else gives null with consumed
// untouched. consumed is what CPDU::parse reported; on a failed parse null comes back with
// consumed kHeadIncomplete or kBadStartLine. With wholeBody, a body not yet complete gives
// null with consumed the parse's count, and a Content-Length above kMaxBodyBytes null with
// consumed kBodyTooLarge. messageLength, when given, is set to head plus Content-Length
// whenever a head was parsed, so a caller can skip a message it will not take.
// The message comes back with count 0, owned by the caller, who may hand it to a reference
// holder.
[[nodiscard]] std::unique_ptr<CPDU> createPDU(const char* bytes, int32_t length, int32_t& consumed, bool wholeBody,
                                              int64_t* messageLength = nullptr);

// Reads the head length and Content-Length of the message at the head of bytes (followed by
// a NUL) the way CPDU::parse does. kHeadIncomplete without a complete head, else kOk.
[[nodiscard]] int32_t scanPDUHead(const char* bytes, int32_t length, PDUHeadInfo& info);

// True when text begins a start line of a message: a request method of createPDU's list
// followed by a space, or "HTTP/", "RTSP/", "SIP/".
bool isPDUStart(std::string_view text);

}  // namespace rv

#include "foundation/pdu_request.h"   // IWYU pragma: export
#include "foundation/pdu_response.h"  // IWYU pragma: export
