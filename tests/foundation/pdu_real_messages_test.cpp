// Messages recorded from real tools (curl, python's http.server and http.client, ffmpeg's
// RTSP client and server) parse to what independent parsers report: python's http.server
// and http.client for HTTP, tshark's RTSP dissector for RTSP. The fixtures and their .expect
// files are made by tests/fixtures/messages/record.py and expected.py.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/message_stream_framer.h"
#include "foundation/pdu.h"

namespace rv {
namespace {

namespace fs = std::filesystem;

// Each recorded message here is a pair of files with the same stem: the raw bytes in .txt and the
// other parser's report in .expect.
const fs::path kDir = fs::path(ROAMVIEW_SOURCE_DIR) / "tests" / "fixtures" / "messages";

// Binary mode keeps CRLF pairs and body bytes as recorded, which the length checks need. A file
// that cannot be opened gives an empty string, not an error.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Defaults stand for keys that the .expect file leaves out. A status of -1 marks a request, so a
// file without a status line is checked as one.
struct Expected {
  std::string start, uri, reason;
  int32_t status = -1;
  int32_t contentLength = 0;
  int32_t bodyLength = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Each line is a key, one space and the rest, split at the first space only, so "reason Not Found"
// keeps "Not Found". Keys not listed are ignored, and std::stoi throws on a number it cannot read.
Expected readExpected(const fs::path& p) {
  Expected e;
  std::istringstream in(readFile(p));
  std::string line;
  while (std::getline(in, line)) {
    size_t sp = line.find(' ');
    std::string key = line.substr(0, sp);
    std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (key == "start") e.start = rest;
    if (key == "uri") e.uri = rest;
    if (key == "status") e.status = std::stoi(rest);
    if (key == "reason") e.reason = rest;
    if (key == "content-length") e.contentLength = std::stoi(rest);
    if (key == "body-length") e.bodyLength = std::stoi(rest);
    if (key == "header") {
      // Splitting at the first colon keeps later ones in the value: "Host: h:80" gives "Host" and
      // "h:80". For a value that is empty or all spaces, find_first_not_of returns npos and the
      // erase clears it.
      size_t colon = rest.find(':');
      std::string value = rest.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      e.headers.emplace_back(rest.substr(0, colon), value);
    }
  }
  return e;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F can have.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Works over either message class by overriding the parser's hook for header lines. The fields
// stay those of Base, so one object shows both what the parser understood and what it passed on.
template <class Base>
class Recording : public Base {
 public:
  std::map<std::string, std::string> extra;  // lower-case name -> value

 protected:
  int32_t parseExtraHeader(std::string_view line) override {
    std::string l(line);
    size_t colon = l.find(':');
    std::string value = colon == std::string::npos ? "" : l.substr(colon + 1);
    // Trimmed the same way as in readExpected, so the two values can be compared directly. A name
    // that comes twice keeps its last value.
    value.erase(0, value.find_first_not_of(' '));
    extra[lower(l.substr(0, colon))] = value;
    return 0;
  }
};

// Turns the start word of a request's .expect file into the enum value. A recording with a method
// missing here fails the test until it is added.
const std::map<std::string, PDUMethod> kMethodNames = {
    {"GET", PDUMethod::kGet},           {"POST", PDUMethod::kPost},         {"PUT", PDUMethod::kPut},
    {"OPTIONS", PDUMethod::kOptions},   {"DESCRIBE", PDUMethod::kDescribe}, {"ANNOUNCE", PDUMethod::kAnnounce},
    {"SETUP", PDUMethod::kSetup},       {"PLAY", PDUMethod::kPlay},         {"RECORD", PDUMethod::kRecord},
    {"TEARDOWN", PDUMethod::kTeardown},
};

// Checks one known or extra header of m against the independent parser's value.
template <class M>
void expectHeader(const M& m, const std::string& name, const std::string& value) {
  // Number headers are tried first, then text headers, then the extras. Each match returns, so a
  // known header is never looked for in extra. Numbers are compared by value, not by spelling.
  for (size_t i = 0; i < kPDUNumberCount; ++i) {
    auto n = static_cast<PDUNumber>(i);
    if (lower(std::string(CPDU::numberName(n))) == lower(name)) {
      EXPECT_EQ(m.number(n), std::stoi(value)) << name;
      return;
    }
  }
  for (size_t i = 0; i < kPDUHeaderCount; ++i) {
    auto h = static_cast<PDUHeader>(i);
    if (lower(std::string(CPDU::headerName(h))) == lower(name)) {
      // A known header keeps at most headerWidth(h) - 1 characters, so the expected value is cut
      // to that before comparing. With a width of 16, only the first 15 characters count.
      EXPECT_EQ(m.header(h), value.substr(0, static_cast<size_t>(CPDU::headerWidth(h) - 1))) << name;
      return;
    }
  }
  // ASSERT_NE leaves only this function, which protects the dereference below; the caller goes on
  // to the next header.
  auto it = m.extra.find(lower(name));
  ASSERT_NE(it, m.extra.end()) << "unknown header " << name << " not handed to the hook";
  EXPECT_EQ(it->second, value) << name;
}

struct Fixture {
  std::string name;
  std::string bytes;
  Expected expected;
};

std::vector<Fixture> loadFixtures() {
  std::vector<Fixture> out;
  for (const auto& entry : fs::directory_iterator(kDir)) {
    if (entry.path().extension() != ".txt") continue;
    fs::path expect = entry.path();
    expect.replace_extension(".expect");
    out.push_back({entry.path().stem().string(), readFile(entry.path()), readExpected(expect)});
  }
  // Directory order is unspecified. Sorting by name makes runs repeatable, and the framer test
  // relies on it to put the conversation in sending order.
  std::sort(out.begin(), out.end(), [](const Fixture& a, const Fixture& b) { return a.name < b.name; });
  return out;
}

// M must be a Recording, because expectHeader reads its extra map.
template <class M>
void checkFields(const M& m, const Fixture& f) {
  const Expected& e = f.expected;
  EXPECT_EQ(m.contentLength(), e.contentLength);
  EXPECT_EQ(m.getBodyLength(), e.bodyLength);
  // The body is taken as the last bodyLength bytes of the file: with 200 bytes and a body of 20,
  // it starts at offset 180. This holds only while each file contains one message and nothing
  // after it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.body().data()), m.body().size()),
            f.bytes.substr(f.bytes.size() - static_cast<size_t>(e.bodyLength)));
  for (const auto& [name, value] : e.headers) expectHeader(m, name, value);
}

TEST(PDURealMessages, ParseToWhatIndependentParsersReport) {
  std::vector<Fixture> fixtures = loadFixtures();
  // Without a minimum, an empty fixture directory would let the loop below pass having checked
  // nothing.
  ASSERT_GE(fixtures.size(), 15u) << kDir;
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    const Expected& e = f.expected;
    const bool response = e.status >= 0;
    int32_t consumed = 0;
    // The factory is checked for the kind it picks and the bytes it takes. Its object cannot
    // record extra headers, so the same bytes are parsed again into a Recording below.
    std::unique_ptr<CPDU> made(createPDU(f.bytes.c_str(), static_cast<int32_t>(f.bytes.size()), consumed, true));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(consumed, static_cast<int32_t>(f.bytes.size()));
    EXPECT_EQ(made->getKind(), response ? 2 : 1);
    if (response) {
      Recording<CPDUResponse> m;
      ASSERT_EQ(m.parse(f.bytes.c_str(), static_cast<int32_t>(f.bytes.size())), consumed);
      EXPECT_EQ(m.status(), e.status);
      EXPECT_EQ(m.reason(), e.reason);
      EXPECT_EQ(m.getProtocol(), e.start == "RTSP" ? 3 : 1);
      checkFields(m, f);
    } else {
      Recording<CPDURequest> m;
      ASSERT_EQ(m.parse(f.bytes.c_str(), static_cast<int32_t>(f.bytes.size())), consumed);
      // Checked before at(), which would throw on an unknown word.
      ASSERT_TRUE(kMethodNames.count(e.start)) << e.start;
      EXPECT_EQ(m.method(), kMethodNames.at(e.start));
      EXPECT_EQ(m.requestUri(), e.uri);
      checkFields(m, f);
    }
  }
}

// Compares parsed fields, not bytes, since the writer has its own header order and a recording may
// use another.
TEST(PDURealMessages, WrittenFormParsesBackToTheSameFields) {
  for (const Fixture& f : loadFixtures()) {
    SCOPED_TRACE(f.name);
    int32_t consumed = 0;
    std::unique_ptr<CPDU> m(createPDU(f.bytes.c_str(), static_cast<int32_t>(f.bytes.size()), consumed, true));
    ASSERT_NE(m, nullptr);
    const char* out = m->serialize();
    ASSERT_NE(out, nullptr);
    // The length comes from getOutputLength because a body may hold NUL bytes, where a plain C
    // string would end.
    std::string written(out, static_cast<size_t>(m->getOutputLength()));
    std::unique_ptr<CPDU> back(createPDU(written.c_str(), static_cast<int32_t>(written.size()), consumed, true));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(consumed, static_cast<int32_t>(written.size()));
    EXPECT_EQ(back->method(), m->method());
    EXPECT_EQ(back->requestUri(), m->requestUri());
    EXPECT_EQ(back->getProtocol(), m->getProtocol());
    for (size_t i = 0; i < kPDUHeaderCount; ++i) {
      EXPECT_EQ(back->header(static_cast<PDUHeader>(i)), m->header(static_cast<PDUHeader>(i)));
    }
    EXPECT_EQ(back->contentLength(), m->contentLength());
    // The form with both end iterators also fails when the lengths differ.
    EXPECT_TRUE(std::equal(back->body().begin(), back->body().end(), m->body().begin(), m->body().end()));
  }
}

// Both callbacks record the CSeq, so the list shows each delivered message in order, with or
// without a body. The value is copied into a string, so nothing refers to the message after the
// callback.
class CollectingSink : public MessageStreamSink<CPDU> {
 public:
  std::vector<std::string> cseqs;
  void onMessage(int32_t, int32_t, CPDU* m) override { cseqs.emplace_back(m->header(PDUHeader::kCSeq)); }
  void onMessageWithBody(int32_t, int32_t, CPDU* m, std::span<const uint8_t>) override {
    cseqs.emplace_back(m->header(PDUHeader::kCSeq));
  }
  void onError(int32_t, int32_t, int32_t) override {}
};

TEST(PDURealMessages, FramerCutsARecordedConversationFedInSmallChunks) {
  // ffmpeg's publishing requests, in the order it sent them, arriving 7 bytes at a time.
  std::string stream;
  std::vector<std::string> cseqs;
  for (const Fixture& f : loadFixtures()) {
    // rfind with position 0 is a prefix test. The expected CSeq values come from the .expect
    // files, so the framer is not measured against its own parser.
    if (f.name.rfind("ffmpeg_publish_", 0) != 0 || f.name.find("_request") == std::string::npos) continue;
    stream += f.bytes;
    for (const auto& [name, value] : f.expected.headers) {
      if (name == "CSeq") cseqs.push_back(value);
    }
  }
  ASSERT_GE(cseqs.size(), 4u);
  CollectingSink sink;
  MessageStreamFramer<CPDU> framer(
      0, 0, &sink, [](const char* b, int32_t n, int32_t& consumed) { return createPDU(b, n, consumed, false); });
  // The pieces ignore line and message borders, so the framer has to keep a partial message
  // between calls. A stream of 100 bytes takes 15 calls, the last with 2 bytes.
  for (size_t at = 0; at < stream.size(); at += 7) {
    std::string part = stream.substr(at, 7);
    framer.feed(part.data(), static_cast<int32_t>(part.size()));
  }
  EXPECT_EQ(sink.cseqs, cseqs);
  // Nothing may be left over: a last message cut short or never completed would leave bytes here.
  EXPECT_EQ(framer.buffered(), 0);
}

}  // namespace
}  // namespace rv
