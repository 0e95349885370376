// Writing text-protocol messages: golden bytes, header order, hooks and the limits.

#include <gtest/gtest.h>

#include <string>

#include "foundation/pdu.h"

namespace rv {
namespace {

// A refused message gives a marker text, so a failed comparison prints it instead of building a
// string from a null pointer.
std::string written(CPDU& m) {
  const char* out = m.serialize();
  if (out == nullptr) return "<refused>";
  return std::string(out, static_cast<size_t>(m.getOutputLength()));
}

// Puts line into the output through the subclass hook. The text goes in as it is, so it must bring
// its own CRLF; the -1 for a failed append makes serialize return null.
class ExtraHeaderRequest : public CPDURequest {
 public:
  std::string line;

 protected:
  int32_t buildExtraHeaders() override { return appendOutput(line) ? 0 : -1; }
};

// Content-Length is written even when there is no body.
TEST(PDUSerialize, EmptyPostRequest) {
  CPDURequest m;
  m.setMethod(PDUMethod::kPost);
  m.setRequestUri("/x");
  EXPECT_EQ(written(m), "POST /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
}

// No protocol is set here: SETUP alone leads to RTSP/1.0, as POST leads to HTTP/1.1 above. Of the
// number headers only Token appears, since one that was never set writes no line.
TEST(PDUSerialize, RtspSetupGolden) {
  CPDURequest m;
  m.setMethod(PDUMethod::kSetup);
  m.setRequestUri("rtsp://10.1.2.3:554/cam?x=1");
  m.setHeader(PDUHeader::kCSeq, "2");
  m.setHeader(PDUHeader::kTransport, "RTP/AVP/TCP;unicast");
  m.setNumber(PDUNumber::kToken, 77);
  EXPECT_EQ(written(m),
            "SETUP rtsp://10.1.2.3:554/cam?x=1 RTSP/1.0\r\n"
            "Content-Length: 0\r\n"
            "CSeq: 2\r\n"
            "Transport: RTP/AVP/TCP;unicast\r\n"
            "Token: 77\r\n"
            "\r\n");
}

TEST(PDUSerialize, ResponseGoldenPerProtocol) {
  struct Case {
    int32_t protocol;
    const char* start;
  };
  // Code 4 has no start line of its own, yet the headers and the blank line are still written.
  const Case cases[] = {
      {1, "HTTP/1.1 404 Not Found\r\n"}, {2, "SIP/2.0 404 Not Found\r\n"}, {3, "RTSP/1.0 404 Not Found\r\n"}, {4, ""}};
  for (const Case& c : cases) {
    CPDUResponse m;
    m.setProtocol(c.protocol);
    m.setStatus(404);
    m.setReason("Not Found");
    EXPECT_EQ(written(m), std::string(c.start) + "Content-Length: 0\r\n\r\n") << c.protocol;
  }
}

TEST(PDUSerialize, HeaderOrderIsFixed) {
  // Every header set, written in the order peers have always seen.
  CPDUResponse m;
  for (size_t i = 0; i < kPDUHeaderCount; ++i) {
    auto h = static_cast<PDUHeader>(i);
    m.setHeader(h, h == PDUHeader::kContentType ? "text/plain" : "v");
  }
  for (PDUNumber n : {PDUNumber::kMaxForwards, PDUNumber::kBandwidth, PDUNumber::kBlocksize, PDUNumber::kToken}) {
    m.setNumber(n, 1);
  }
  m.setBody("body");
  std::string out = written(m);
  // Entries with a colon are whole lines; the others get ": v" added below. The number headers sit
  // among the text headers, so this order cannot be had by writing one group after the other.
  const char* order[] = {
      "Content-Length: 4",
      "Content-Type: text/plain",
      "From",
      "To",
      "Call-ID",
      "Contact",
      "CSeq",
      "Max-Forwards: 1",
      "Date",
      "X-Client-Address",
      "X-Transaction-ID",
      "Via",
      "Server",
      "Set-Cookie",
      "Cookie",
      "Host",
      "Accept",
      "User-Agent",
      "Accept-Encoding",
      "Accept-Language",
      "Allow",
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
      "Scale",
      "Speed",
      "Unsupported",
      "Last-Modified",
      "Vary",
      "Expires",
      "Bandwidth: 1",
      "Blocksize: 1",
      "Cache-Control",
      "x-Accept-Retransmit",
      "x-Accept-Dynamic-Rate",
      "x-Dynamic-Rate",
      "Public",
      "Token: 1",
  };
  // Starts after the start line and moves on by the length of each matched line. Every line must
  // begin exactly where the one before ended, so a missing, extra or swapped header fails at its
  // place.
  size_t at = out.find("\r\n") + 2;
  for (const char* name : order) {
    std::string line = std::string(name);
    if (line.find(':') == std::string::npos) line += ": v";
    line += "\r\n";
    ASSERT_EQ(out.compare(at, line.size(), line), 0) << "expected " << name << " at " << out.substr(at, 40);
    at += line.size();
  }
  // Only the blank line and the body may remain, which shows that no header outside the list was
  // written.
  EXPECT_EQ(out.substr(at), "\r\nbody");
}

TEST(PDUSerialize, ContentTypeByCode) {
  struct Case {
    int32_t code;
    const char* text;
    const char* line;  // empty: no line
  };
  // A code with a text of its own wins over the header text, as 1 does over "ignored". With -1 the
  // header text is used, and an empty one writes no line, while 0 writes the line with an empty
  // value. Code 9 falls back to the header text.
  const Case cases[] = {
      {1, "ignored", "Content-Type: text/xml\r\n"},
      {5, "", "Content-Type: application/octet-stream\r\n"},
      {-1, "text/plain", "Content-Type: text/plain\r\n"},
      {-1, "", ""},
      {0, "", "Content-Type: \r\n"},
      {9, "x/y", "Content-Type: x/y\r\n"},
  };
  for (const Case& c : cases) {
    CPDUResponse m;
    m.setProtocol(0);  // no start line
    m.setHeader(PDUHeader::kContentType, c.text);
    m.setContentTypeCode(c.code);
    EXPECT_EQ(written(m), std::string("Content-Length: 0\r\n") + c.line + "\r\n") << c.code;
  }
}

// Parsing leaves the code at -1, so the writer uses the text it read. The input has no
// Content-Length; the output gains one with 0.
TEST(PDUSerialize, ParsedContentTypeTextIsWrittenBack) {
  const std::string bytes = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
  CPDUResponse m;
  ASSERT_GT(m.parse(bytes.c_str(), static_cast<int32_t>(bytes.size())), 0);
  EXPECT_EQ(m.contentTypeCode(), -1);
  EXPECT_EQ(written(m), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nContent-Type: text/plain\r\n\r\n");
}

// The URI is set to show that it is dropped together with the start line, while the headers still
// go out.
TEST(PDUSerialize, MethodsWithoutStartLine) {
  for (PDUMethod method : {PDUMethod::kNone, PDUMethod::kUnknown, PDUMethod::kNotWritten}) {
    CPDURequest m;
    m.setMethod(method);
    m.setRequestUri("/x");
    EXPECT_EQ(written(m), "Content-Length: 0\r\n\r\n");
  }
}

TEST(PDUSerialize, BodyWithNulBytesIsSentByItsLength) {
  // Records of zero bytes still travel whole.
  const uint8_t records[8] = {0, 0, 0, 0, 1, 0, 2, 0};
  CPDURequest m;
  m.setMethod(PDUMethod::kPost);
  m.setRequestUri("/dnsNotify");
  ASSERT_TRUE(m.setBody(std::span<const uint8_t>(records)));
  // The expected body is built with an explicit length too; from a plain pointer it would end at
  // the first zero byte and be empty.
  EXPECT_EQ(written(m), std::string("POST /dnsNotify HTTP/1.1\r\nContent-Length: 8\r\n\r\n") +
                            std::string(reinterpret_cast<const char*>(records), 8));
}

// setBody also sets the Content-Length, so the test overrides it afterwards. Here 3 bytes are held
// and 100 announced, which leaves 97 with no source. The refusal does not spoil the message: the
// same object serializes again once the length fits.
TEST(PDUSerialize, NeverSendsBytesThatWereNotCopied) {
  // A Content-Length beyond the body held would send stale buffer bytes: refused.
  CPDURequest m;
  m.setMethod(PDUMethod::kPost);
  m.setRequestUri("/x");
  ASSERT_TRUE(m.setBody("abc"));
  m.setContentLength(100);
  EXPECT_EQ(m.serialize(), nullptr);
  EXPECT_EQ(m.getOutputLength(), 0);
  // A shorter Content-Length sends that many.
  m.setContentLength(2);
  EXPECT_EQ(written(m), "POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\nab");
}

TEST(PDUSerialize, FullBodyFitsAndOverflowIsRefusedWithoutOverrun) {
  CPDURequest m;
  m.setMethod(PDUMethod::kPost);
  m.setRequestUri("/x");
  // The limit itself is allowed and one byte more is not.
  EXPECT_FALSE(m.setBody(std::string(CPDU::kMaxBodyBytes + 1, 'q')));
  ASSERT_TRUE(m.setBody(std::string(CPDU::kMaxBodyBytes, 'q')));
  std::string out = written(m);
  ASSERT_NE(out, "<refused>");
  // The head takes 42 bytes: 18 for the start line, 22 for the Content-Length line with a
  // four-digit number, and 2 for the blank line. A body limit with another number of digits
  // changes this sum.
  EXPECT_EQ(out.size(), 42u + CPDU::kMaxBodyBytes);

  // Enough long headers that head and body no longer fit the output buffer.
  for (size_t i = 0; i < kPDUHeaderCount; ++i) m.setHeader(static_cast<PDUHeader>(i), std::string(200, 'h'));
  EXPECT_EQ(m.serialize(), nullptr);
  // The successful call above left a length behind, so this shows that a refusal clears it.
  EXPECT_EQ(m.getOutputLength(), 0);
}

TEST(PDUSerialize, ExtraHeadersGoLastBeforeBlankLine) {
  ExtraHeaderRequest m;
  m.setMethod(PDUMethod::kGet);
  m.setRequestUri("http://h:1/op");
  m.setHeader(PDUHeader::kHost, "h");
  m.line = "CFL_Asynch:version=1.0.0.0&id=0\r\n";
  EXPECT_EQ(written(m),
            "GET http://h:1/op HTTP/1.1\r\nContent-Length: 0\r\nHost: h\r\nCFL_Asynch:version=1.0.0.0&id=0\r\n\r\n");
  // A hook that cannot append fails the whole serialize.
  m.line = std::string(CPDU::kOutputBytes, 'x');
  // The line alone is as long as the whole output buffer, and the start line and headers already
  // take room, so appendOutput returns false.
  EXPECT_EQ(m.serialize(), nullptr);
}

// A setter that meets a line break returns false but still stores the part before it, so "abc" is
// sent as the session. Callers that need the full value must check the result. A lone LF counts as
// a break just like CRLF.
TEST(PDUSerialize, LineBreaksInValuesCannotAddHeaderLines) {
  CPDURequest m;
  m.setMethod(PDUMethod::kPlay);
  EXPECT_FALSE(m.setHeader(PDUHeader::kSession, "abc\r\nX-Injected: 1"));
  EXPECT_FALSE(m.setRequestUri("rtsp://h/a\nTEARDOWN rtsp://h/a RTSP/1.0"));
  EXPECT_EQ(written(m), "PLAY rtsp://h/a RTSP/1.0\r\nContent-Length: 0\r\nSession: abc\r\n\r\n");
  CPDUResponse r;
  EXPECT_FALSE(r.setReason("OK\r\nSet-Cookie: x"));
  EXPECT_EQ(r.reason(), "OK");
}

TEST(PDUSerialize, ParseThenWriteGivesSameMessage) {
  // Known headers in the canonical order with canonical names round-trip byte for byte.
  const std::string bytes =
      "RTSP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Type: application/sdp\r\nCSeq: 3\r\n"
      "Session: 4711;timeout=60\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\nv=0\r\n";
  CPDUResponse m;
  // The return value covers head and body. The body "v=0" plus CRLF is 5 bytes, matching
  // Content-Length, so its own line break is content and not the end of a header.
  ASSERT_EQ(m.parse(bytes.c_str(), static_cast<int32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(written(m), bytes);
}

TEST(PDUSerialize, ResetRestoresEveryField) {
  const std::string bytes =
      "RTSP/1.0 200 OK\r\nContent-Length: 2\r\nCSeq: 3\r\nBandwidth: 9\r\nContent-Type: text/xml\r\n\r\nab";
  CPDUResponse m;
  // The message sets fields to values other than their defaults, so the checks below fail if reset
  // skips one of them.
  ASSERT_GT(m.parse(bytes.c_str(), static_cast<int32_t>(bytes.size())), 0);
  m.reset();
  // The kind belongs to the class and stays 2, while the protocol goes back from RTSP (3) to HTTP
  // (1). Numbers return to -1, the value for not set, so that a real 0 stays distinct.
  EXPECT_EQ(m.getKind(), 2);
  EXPECT_EQ(m.getProtocol(), 1);
  EXPECT_EQ(m.header(PDUHeader::kCSeq), "");
  EXPECT_EQ(m.contentLength(), 0);
  EXPECT_EQ(m.contentTypeCode(), -1);
  EXPECT_EQ(m.number(PDUNumber::kBandwidth), -1);
  EXPECT_EQ(m.number(PDUNumber::kMaxForwards), -1);
  EXPECT_EQ(m.getBodyLength(), 0);
  EXPECT_EQ(m.method(), PDUMethod::kNone);
}

}  // namespace
}  // namespace rv
