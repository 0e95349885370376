// Parsing text-protocol messages: start lines, known headers, bodies and the failures.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/pdu.h"

namespace rv {
namespace {

// Keeps the NUL the parser may rely on behind the bytes.
int32_t parseInto(CPDU& m, const std::string& bytes) {
  return m.parse(bytes.c_str(), static_cast<int32_t>(bytes.size()));
}

// Records the lines handed to the extra-header hook.
class RecordingRequest : public CPDURequest {
 public:
  // Owned copies, because the string_view given to the hook may not be valid after the call.
  std::vector<std::string> extra;

 protected:
  int32_t parseExtraHeader(std::string_view line) override {
    extra.emplace_back(line);
    // Returning 0 lets the parse carry on with the lines that follow.
    return 0;
  }
};

TEST(PDUParse, SetupRequestWithCSeq) {
  const std::string head = "SETUP rtsp://10.0.0.1:554/live/1 RTSP/1.0\r\nCSeq: 2\r\n\r\n";
  CPDURequest m;
  ASSERT_EQ(parseInto(m, head), static_cast<int32_t>(head.size()));
  EXPECT_EQ(m.method(), PDUMethod::kSetup);
  // The number behind the enumerator is checked as well, so reordering the enumeration would fail
  // here.
  EXPECT_EQ(static_cast<int32_t>(m.method()), 24);
  EXPECT_EQ(m.getProtocol(), 3);
  EXPECT_EQ(m.requestUri(), "rtsp://10.0.0.1:554/live/1");
  EXPECT_EQ(m.header(PDUHeader::kCSeq), "2");
  EXPECT_EQ(m.headLength(), static_cast<int32_t>(head.size()));
}

TEST(PDUParse, MethodTableSetsCodeAndProtocol) {
  struct Case {
    const char* word;
    int32_t code;
    int32_t protocol;  // after a parse from the reset protocol (HTTP)
  };
  const Case cases[] = {
      {"GET", 0, 1},
      {"PUT", 1, 1},
      {"POST", 2, 1},
      {"OPTIONS", 5, 3},
      {"DELETE", 9, 1},
      {"INVITE", 11, 2},
      {"REGISTER", 15, 2},
      {"DESCRIBE", 22, 3},
      {"TEARDOWN", 27, 3},
      {"GET_PARAMETER", 28, 3},
      {"SET_PARAMETER", 29, 3},
      {"RECORD", 31, 3},
  };
  for (const Case& c : cases) {
    CPDURequest m;
    // Every request line says HTTP/1.1, yet OPTIONS yields protocol 3. The protocol therefore
    // follows from the method word and not from the version at the end of the line. GET, PUT, POST
    // and DELETE leave the starting value of 1.
    std::string head = std::string(c.word) + " /x HTTP/1.1\r\n\r\n";
    EXPECT_GT(parseInto(m, head), 0) << c.word;
    EXPECT_EQ(static_cast<int32_t>(m.method()), c.code) << c.word;
    EXPECT_EQ(m.getProtocol(), c.protocol) << c.word;
  }
}

TEST(PDUParse, HttpMethodKeepsProtocolSetBefore) {
  CPDURequest m;
  // Parsing does not reset the protocol, and GET does not set one of its own, so the 3 must still
  // be there afterwards.
  m.setProtocol(3);
  ASSERT_GT(parseInto(m, "GET / HTTP/1.1\r\n\r\n"), 0);
  EXPECT_EQ(m.method(), PDUMethod::kGet);
  EXPECT_EQ(m.getProtocol(), 3);
}

TEST(PDUParse, UnknownOrLowerCaseMethodFails) {
  // The word must match completely and in upper case: "GETX" is not taken as GET with something
  // behind it. After a failure the method remains kUnknown.
  for (const char* head : {"FETCH / HTTP/1.1\r\n\r\n", "get / HTTP/1.1\r\n\r\n", "GETX / HTTP/1.1\r\n\r\n"}) {
    CPDURequest m;
    EXPECT_EQ(parseInto(m, head), pdu_result::kBadStartLine) << head;
    EXPECT_EQ(m.method(), PDUMethod::kUnknown) << head;
  }
}

TEST(PDUParse, StatusLines) {
  struct Case {
    const char* head;
    int32_t result;  // > 0: parsed
    int32_t protocol;
    int32_t status;
    const char* reason;
  };
  // A status must be exactly three digits, while the reason may be missing. In the rows that fail,
  // 200 and "OK" are the values the response started with: the line "HTTP/1.1" has neither, and
  // still shows both.
  const Case cases[] = {
      {"RTSP/1.0 200 OK\r\n\r\n", 1, 3, 200, "OK"},
      {"HTTP/1.1 404 Not Found\r\n\r\n", 1, 1, 404, "Not Found"},
      {"SIP/2.0 180 Ringing\r\n\r\n", 1, 2, 180, "Ringing"},
      {"HTTP/1.0 200\r\n\r\n", 1, 1, 200, ""},
      {"HTTP/1.1 20 OK\r\n\r\n", pdu_result::kBadStartLine, 1, 200, "OK"},
      {"HTTP/1.1 2000 OK\r\n\r\n", pdu_result::kBadStartLine, 1, 200, "OK"},
      {"HTTP/1.1 2x0 OK\r\n\r\n", pdu_result::kBadStartLine, 1, 200, "OK"},
      {"HTTP/1.1\r\n\r\n", pdu_result::kBadStartLine, 1, 200, "OK"},
  };
  for (const Case& c : cases) {
    CPDUResponse m;
    int32_t r = parseInto(m, c.head);
    // The 1 in the table just marks success; the value really expected is the length of the whole
    // head.
    if (c.result > 0) {
      EXPECT_EQ(r, static_cast<int32_t>(std::string(c.head).size())) << c.head;
    } else {
      EXPECT_EQ(r, c.result) << c.head;
    }
    EXPECT_EQ(m.getProtocol(), c.protocol) << c.head;
    EXPECT_EQ(m.status(), c.status) << c.head;
    EXPECT_EQ(m.reason(), c.reason) << c.head;
  }
}

TEST(PDUParse, IncompleteHead) {
  // The third input lacks the last character of the blank line. The fourth has two line breaks in
  // front, which must not be taken for the end of an empty head.
  for (const char* bytes : {"", "RTSP/1.0 200 OK\r\n", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r", "\r\n\r\nRTSP/1.0"}) {
    CPDUResponse m;
    EXPECT_EQ(parseInto(m, bytes), pdu_result::kHeadIncomplete) << bytes;
  }
  CPDUResponse m;
  // A null pointer with length 0 and a negative length both count as a head not yet complete, even
  // though the second call passes bytes that would parse.
  EXPECT_EQ(m.parse(nullptr, 0), pdu_result::kHeadIncomplete);
  EXPECT_EQ(m.parse("HTTP/1.1 200 OK\r\n\r\n", -5), pdu_result::kHeadIncomplete);
}

TEST(PDUParse, HeadIsSearchedOnlyWithinLength) {
  // The blank line lies beyond the length given: not a complete head.
  const std::string bytes = "HTTP/1.1 200 OK\r\n\r\n";
  CPDUResponse m;
  EXPECT_EQ(m.parse(bytes.c_str(), static_cast<int32_t>(bytes.size()) - 1), pdu_result::kHeadIncomplete);
}

TEST(PDUParse, HeaderNamesMatchRegardlessOfCase) {
  const std::string head =
      "RTSP/1.0 200 OK\r\ncseq: 7\r\nTRANSPORT: RTP/AVP/TCP;unicast\r\nsession:  12345678 \r\ncontent-length: "
      "3\r\n\r\nabc";
  CPDUResponse m;
  // The result covers the head and the three body bytes, so the lower-case content-length was used
  // for measuring the body. The blanks around the session value are trimmed.
  ASSERT_EQ(parseInto(m, head), static_cast<int32_t>(head.size()));
  EXPECT_EQ(m.header(PDUHeader::kCSeq), "7");
  EXPECT_EQ(m.header(PDUHeader::kTransport), "RTP/AVP/TCP;unicast");
  EXPECT_EQ(m.header(PDUHeader::kSession), "12345678");
  EXPECT_EQ(m.contentLength(), 3);
  EXPECT_EQ(m.getBodyLength(), 3);
}

TEST(PDUParse, UnknownLinesGoToHookWholeAndTrimmed) {
  const std::string head =
      "POST /op HTTP/1.1\r\nHost: a\r\n  CFL_Asynch:version=1.0.0.0&id=7  \r\nno colon here\r\nX-Other: v\r\n\r\n";
  RecordingRequest m;
  ASSERT_GT(parseInto(m, head), 0);
  EXPECT_EQ(m.header(PDUHeader::kHost), "a");
  // Host is a known header and is stored, so it does not reach the hook. The line without a colon
  // is handed over like the others instead of failing the parse.
  ASSERT_EQ(m.extra.size(), 3u);
  EXPECT_EQ(m.extra[0], "CFL_Asynch:version=1.0.0.0&id=7");
  EXPECT_EQ(m.extra[1], "no colon here");
  EXPECT_EQ(m.extra[2], "X-Other: v");
}

TEST(PDUParse, ContentTypeCodes) {
  struct Case {
    const char* value;
    int32_t code;
  };
  // Unlike header names, the value is compared in full and with its case: capitals or an added
  // charset give -1. The original text can still be read from the header.
  const Case cases[] = {{"text/xml", 1},  {"application/sdp", 2},          {"application/http", 3},
                        {"text/html", 4}, {"application/octet-stream", 5}, {"text/plain", -1},
                        {"TEXT/XML", -1}, {"text/xml; charset=utf-8", -1}};
  for (const Case& c : cases) {
    CPDUResponse m;
    ASSERT_GT(parseInto(m, std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + c.value + "\r\n\r\n"), 0);
    EXPECT_EQ(m.contentTypeCode(), c.code) << c.value;
    EXPECT_EQ(m.header(PDUHeader::kContentType), c.value);
  }
}

TEST(PDUParse, NumericHeaders) {
  struct Case {
    const char* value;
    int32_t number;
  };
  // Malformed numbers read as -1; one beyond int32 as the largest int32, never wrapped.
  const Case cases[] = {{"12", 12}, {" 0012 ", 12}, {"", 0}, {"-5", -1}, {"1e3", -1}, {"99999999999", 2147483647}};
  for (const Case& c : cases) {
    CPDURequest m;
    ASSERT_GT(parseInto(m, std::string("OPTIONS * RTSP/1.0\r\nBandwidth: ") + c.value + "\r\n\r\n"), 0);
    EXPECT_EQ(m.number(PDUNumber::kBandwidth), c.number) << c.value;
  }
}

TEST(PDUParse, RepeatedHeaderOverwrites) {
  CPDURequest m;
  ASSERT_GT(parseInto(m, "PLAY rtsp://h/x RTSP/1.0\r\nCSeq: 1\r\nCSeq: 9\r\n\r\n"), 0);
  EXPECT_EQ(m.header(PDUHeader::kCSeq), "9");
}

TEST(PDUParse, OverlongValuesAreCutToFieldWidth) {
  const std::string longValue(200, 'v');
  CPDURequest m;
  ASSERT_GT(parseInto(m, "GET / HTTP/1.1\r\nCSeq: " + longValue + "\r\nTransport: " + longValue +
                             "\r\nx-Accept-Dynamic-Rate: 12345\r\n\r\n"),
            0);
  // An overlong value is cut and the parse still succeeds: CSeq keeps 63 of the 200 characters,
  // and the rate keeps three of its five.
  EXPECT_EQ(m.header(PDUHeader::kCSeq), std::string(63, 'v'));
  // The text behind the colon is read as at most 127 characters (the blank included), then
  // trimmed: within Transport's 128 bytes.
  EXPECT_EQ(m.header(PDUHeader::kTransport), std::string(126, 'v'));
  EXPECT_EQ(m.header(PDUHeader::kXAcceptDynamicRate), "123");
}

TEST(PDUParse, LongHeadIsConsumedWholeButReadOnlyAsFarAsTheCopy) {
  // CSeq beyond the first 2,047 characters goes unread; the count still covers the head.
  std::string head = "GET / HTTP/1.1\r\n";
  while (head.size() < 2100) head += "X-Pad: " + std::string(100, 'p') + "\r\n";
  head += "CSeq: 5\r\n\r\n";
  CPDURequest m;
  // Twenty padding lines of 109 characters behind the 16 of the start line put CSeq at offset
  // 2196, past what is read. The count returned is still the full 2207, so a caller moves on to
  // the right place.
  EXPECT_EQ(parseInto(m, head), static_cast<int32_t>(head.size()));
  EXPECT_EQ(m.header(PDUHeader::kCSeq), "");
}

TEST(PDUParse, BodyTakenAsFarAsArrived) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
  CPDUResponse m;
  // The result counts the four body bytes present, while contentLength() still gives the ten
  // announced. Comparing it with getBodyLength() shows that the body is incomplete.
  EXPECT_EQ(parseInto(m, head + "abcd"), static_cast<int32_t>(head.size()) + 4);
  EXPECT_EQ(m.getBodyLength(), 4);
  EXPECT_EQ(m.contentLength(), 10);

  int32_t consumed = 0;
  std::string bytes = head + "abcd";
  // With the whole body required, the message is withheld, but consumed is still set to the bytes
  // read. A null result with a positive count thus means that more body is to come, not that the
  // message is bad.
  EXPECT_EQ(createPDU(bytes.c_str(), static_cast<int32_t>(bytes.size()), consumed, true), nullptr);
  EXPECT_EQ(consumed, static_cast<int32_t>(head.size()) + 4);
}

TEST(PDUParse, BodyIsMeasuredByLengthNotByNul) {
  std::string body("a\0b\0\0c", 6);
  // The eight bytes behind the body belong to the next message. They must be left unread, and the
  // NULs inside the body must not end it early.
  std::string bytes = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n" + body + "HTTP/1.1";
  CPDUResponse m;
  ASSERT_EQ(parseInto(m, bytes), static_cast<int32_t>(bytes.size()) - 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.body().data()), m.body().size()), body);
}

TEST(PDUParse, BodyBeyondLimitKeepsFirstPart) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n";
  std::string bytes = head + std::string(20000, 'z');
  CPDUResponse m;
  // Reading stops after kMaxBodyBytes of the body, so the rest of the 20000 bytes is still in the
  // input behind the count returned. bodyOverLimit() tells the caller about this.
  EXPECT_EQ(parseInto(m, bytes), static_cast<int32_t>(head.size()) + CPDU::kMaxBodyBytes);
  EXPECT_EQ(m.getBodyLength(), CPDU::kMaxBodyBytes);
  EXPECT_TRUE(m.bodyOverLimit());
}

TEST(PDUParse, CreatePDUClassifiesFirstLine) {
  struct Case {
    const char* bytes;
    int32_t kind;  // 0: null
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", 1},
      {"TEARDOWN rtsp://h/ RTSP/1.0\r\n\r\n", 1},
      {"RTSP/1.0 200 OK\r\n\r\n", 2},
      {"SIP/2.0 200 OK\r\n\r\n", 2},
      {"HTTP/1.1 200 OK\r\n\r\n", 2},
      {"  \tPOST /a HTTP/1.1\r\n\r\n", 1},
      {"DELETE /a HTTP/1.1\r\n\r\n", 0},
      {"CONNECT h:1 HTTP/1.1\r\n\r\n", 0},
      {"hello\r\n\r\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    // A marker value: input refused by its first line must leave consumed untouched. DELETE is
    // such a case here, although CPDURequest itself can parse it. Blanks before the method are
    // accepted and counted as consumed.
    int32_t consumed = 12345;
    std::unique_ptr<CPDU> m(createPDU(c.bytes, static_cast<int32_t>(std::string(c.bytes).size()), consumed, true));
    if (c.kind == 0) {
      EXPECT_EQ(m, nullptr) << c.bytes;
      EXPECT_EQ(consumed, 12345) << c.bytes;
    } else {
      ASSERT_NE(m, nullptr) << c.bytes;
      EXPECT_EQ(m->getKind(), c.kind) << c.bytes;
      EXPECT_EQ(consumed, static_cast<int32_t>(std::string(c.bytes).size())) << c.bytes;
      // A new message starts without references, so until a RefPtr takes one, the unique_ptr is
      // its owner.
      EXPECT_EQ(m->refCount(), 0);
    }
  }
}

TEST(PDUParse, CreatePDUReportsWhy) {
  int32_t consumed = 0;
  EXPECT_EQ(createPDU("RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 25, consumed, false), nullptr);
  // Both inputs are recognised as responses by their first word, so the reason from the parse
  // takes the place of the count in consumed.
  EXPECT_EQ(consumed, pdu_result::kHeadIncomplete);
  EXPECT_EQ(createPDU("RTSP/1.0 20 OK\r\n\r\n", 18, consumed, false), nullptr);
  EXPECT_EQ(consumed, pdu_result::kBadStartLine);
}

TEST(PDUParse, OversizedBodyIsAnErrorTheCallerCanSkip) {
  // A whole-body caller could never take this message; it learns how long it is and
  // reaches the message behind it.
  const std::string first = "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Length: 9000\r\n\r\n" + std::string(9000, 'b');
  const std::string second = "RTSP/1.0 200 OK\r\nCSeq: 4\r\n\r\n";
  const std::string bytes = first + second;
  int32_t consumed = 0;
  int64_t whole = 0;
  EXPECT_EQ(createPDU(bytes.c_str(), static_cast<int32_t>(bytes.size()), consumed, true, &whole), nullptr);
  EXPECT_EQ(consumed, pdu_result::kBodyTooLarge);
  // The length covers the 50 bytes of the head and the 9000 announced, 9050 in all, and not just
  // the part of the body that could be stored.
  ASSERT_EQ(whole, static_cast<int64_t>(first.size()));
  std::unique_ptr<CPDU> next(createPDU(bytes.c_str() + whole, static_cast<int32_t>(second.size()), consumed, true));
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->header(PDUHeader::kCSeq), "4");

  // Without the whole-body requirement the first part is taken, as a framer wants it.
  std::unique_ptr<CPDU> part(createPDU(bytes.c_str(), static_cast<int32_t>(bytes.size()), consumed, false));
  ASSERT_NE(part, nullptr);
  // The head's 50 bytes plus kMaxBodyBytes are consumed; gathering the rest of the body is left to
  // the caller.
  EXPECT_EQ(consumed, static_cast<int32_t>(first.size()) - 9000 + CPDU::kMaxBodyBytes);
}

TEST(PDUParse, ScanHeadAgreesWithParse) {
  struct Case {
    std::string bytes;
    int32_t result;
    int64_t contentLength;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n", pdu_result::kOk, 20000},
      {"HTTP/1.1 200 OK\r\ncontent-LENGTH: 5\r\nContent-Length: 6\r\n\r\n", pdu_result::kOk, 6},
      {"HTTP/1.1 200 OK\r\nContent-Length: junk\r\n\r\n", pdu_result::kOk, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", pdu_result::kOk, 2147483647},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", pdu_result::kHeadIncomplete, 0},
  };
  for (const Case& c : cases) {
    PDUHeadInfo info;
    int32_t r = scanPDUHead(c.bytes.c_str(), static_cast<int32_t>(c.bytes.size()), info);
    EXPECT_EQ(r, c.result) << c.bytes;
    // An incomplete head gives no lengths to compare.
    if (r != pdu_result::kOk) continue;
    EXPECT_EQ(info.headLength, static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(info.contentLength, c.contentLength) << c.bytes;
    CPDUResponse m;
    ASSERT_GT(parseInto(m, c.bytes), 0);
    // The two differ on a malformed length: the parser keeps -1, whereas the scan reports 0.
    // Raising the parser's value to at least 0 makes them comparable.
    EXPECT_EQ(std::max<int64_t>(m.contentLength(), 0), info.contentLength);
  }
}

TEST(PDUParse, IsPDUStart) {
  // A start needs the separator behind its word: "HTTP" and "GET" alone are not enough, while
  // "SIP/2.0" is, even with nothing after the version. The word must also stand at the very front,
  // so "xx HTTP/1.1" is no start.
  for (const char* yes : {"HTTP/1.1 200", "RTSP/1.0 4", "SIP/2.0", "POST /", "GET_PARAMETER rtsp"}) {
    EXPECT_TRUE(isPDUStart(yes)) << yes;
  }
  for (const char* no : {"HTTP", "GET", "GETX /", "post /", "xx HTTP/1.1", ""}) EXPECT_FALSE(isPDUStart(no)) << no;
}

}  // namespace
}  // namespace rv
