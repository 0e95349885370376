// The media-service operations byte for byte: the requests the command-channel client sends
// (loginSvr, addCamera, addClient), the responses it reads, and the rest of ids 0..13 and 93.
#include "cmdproto/ops/media_service_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "cmdproto/create_pdu_from_stream.h"
#include "tests/support/debug_capture.h"

namespace rv {
namespace {

// Compares encoded messages with wire text put together by hand, and reads such text back into
// messages. The helpers build on each other: envelope makes the CFL_Asynch line, and request and
// response put the HTTP head before it and the body behind it. encoded first calls stamp, which
// sets the unit, sequence, address and port that those texts assume, so the defaults here and the
// values in stamp must change together. decoded goes through the stream factory, while tests that
// need a failed or partly filled message call decode on their own object.
std::string envelope(const char* operation, uint32_t session = 0, uint32_t sequence = 2, const char* unit = "BLS",
                     uint32_t id = 0) {
  return "CFL_Asynch:version=1.0.0.0&operation=" + std::string(operation) + "&session=" + std::to_string(session) +
         "&sequence=" + std::to_string(sequence) + "&unit=" + unit + "&id=" + std::to_string(id) + "\r\n";
}

// Content-Length counts the body alone. The envelope line travels among the header lines and
// brings its own line end, so the "\r\n" after it is the blank line that closes the head.
std::string request(const char* operation, const std::string& body, const std::string& query = "") {
  return "POST http://10.1.2.3:7000/" + std::string(operation) + query +
         " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Type: application/octet-stream\r\n" + envelope(operation) + "\r\n" + body;
}

// A response names no server, so the address and port that stamp sets matter to requests alone.
std::string response(const char* operation, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nContent-Type: text/xml\r\n" +
         envelope(operation) + "\r\n" + body;
}

// The elements must come as finished lines, each with four blanks in front and a line feed behind,
// because the result is compared byte for byte.
std::string xmlBody(const std::string& elements) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n" + elements + "</body>\n";
}

// Overwrites these values in the message, so a test that wants another unit, sequence or address
// must set it after this call.
void stamp(CCmdMessage& m) {
  m.unit = 3;
  m.sequence = 2;
  // The cast gives null for a response, which has no address to fill.
  if (auto* r = dynamic_cast<CCmdRequest*>(&m)) {
    std::strcpy(r->serverAddress, "10.1.2.3");
    r->serverPort = 7000;
  }
}

std::string encoded(CCmdMessage& m) {
  stamp(m);
  EXPECT_EQ(m.encode(), 0);
  // The text is copied out of the message with its full length, so the zero bytes of dnsNotify
  // bodies are kept.
  return std::string(m.output());
}

// Returns null both when the factory makes nothing and when it makes another class. Ownership
// leaves the first pointer only after the type has been checked, so a message of the wrong class
// is still deleted.
template <class T>
std::unique_ptr<T> decoded(const std::string& bytes, int32_t* consumedOut = nullptr) {
  int32_t consumed = 0;
  std::unique_ptr<CCmdMessage> m(createPDUFromStream(bytes.c_str(), static_cast<int32_t>(bytes.size()), consumed));
  // Set before the type check, so the caller gets the count even when null is returned.
  if (consumedOut) *consumedOut = consumed;
  if (!dynamic_cast<T*>(m.get())) return nullptr;
  return std::unique_ptr<T>(dynamic_cast<T*>(m.release()));
}

TEST(MediaServiceOps, LoginSvrRequestGolden) {
  CLoginSvrRequest m;
  EXPECT_EQ(encoded(m), request("loginSvr", "useless="));
}

TEST(MediaServiceOps, NoParamBodyReadsTheValueBehindTheFirstEquals) {
  auto m = decoded<CLoginSvrRequest>(request("loginSvr", "useless=abcdef"));
  ASSERT_TRUE(m);
  // useless has room for three characters and the terminating zero, so "abcdef" is cut to "abc".
  EXPECT_STREQ(m->useless, "abc");
}

TEST(MediaServiceOps, LoginSvrResponseGoldenBothWays) {
  const std::string bytes =
      response("loginSvr", xmlBody("    <sessionkey>12</sessionkey>\n    <heartbeat>30</heartbeat>\n"
                                   "    <useless></useless>\n"));
  CLoginSvrResponse out;
  out.sessionkey = 12;
  out.heartbeat = 30;
  EXPECT_EQ(encoded(out), bytes);
  int32_t consumed = 0;
  auto in = decoded<CLoginSvrResponse>(bytes, &consumed);
  ASSERT_TRUE(in);
  // The count covers head, envelope and body together, which is what a caller needs to find the
  // next message in a stream.
  EXPECT_EQ(consumed, static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(in->sessionkey, 12u);
  EXPECT_EQ(in->heartbeat, 30u);
  EXPECT_EQ(in->sequence, 2u);
  // The envelope carries the name "BLS"; the reader turns it back into the number 3.
  EXPECT_EQ(in->unit, 3);
  EXPECT_EQ(in->status(), 200);
}

TEST(MediaServiceOps, LoginSvrResponseWithoutHeartbeatFailsAfterReadingSessionkey) {
  CLoginSvrResponse m;
  const std::string bytes =
      response("loginSvr", xmlBody("    <sessionkey>12</sessionkey>\n    <useless>ok</useless>\n"));
  // Elements are stored as they are read, so a failed decode can leave a message half filled.
  // After -1 the fields must not be taken as unchanged.
  EXPECT_EQ(m.decode(bytes.c_str(), static_cast<int32_t>(bytes.size())), -1);
  EXPECT_EQ(m.sessionkey, 12u);
}

// Leaves url and useless empty; they still go out, as "url=" and "useless=". The values here and
// the text of kAddCameraBody belong together.
void fillAddCamera(CAddCameraRequest& m) {
  std::strcpy(m.cameraid, "dev1$1");
  std::strcpy(m.devip, "192.168.1.9");
  m.devport = 8000;
  m.devtype = 2;
  std::strcpy(m.username, "admin");
  std::strcpy(m.userpsw, "secret");
  m.streamtype = 1;
  m.prot = 1;
  m.keyframe = 0;
  m.token = 5;
}

const char kAddCameraBody[] =
    "cameraid=dev1$1&devip=192.168.1.9&devport=8000&devtype=2&username=admin&userpsw=secret"
    "&streamtype=1&prot=1&keyframe=0&url=&token=5&useless=";

TEST(MediaServiceOps, AddCameraRequestGoldenBothWays) {
  CAddCameraRequest m;
  fillAddCamera(m);
  EXPECT_EQ(encoded(m), request("addCamera", kAddCameraBody));
  // The added "x" makes the last pair "useless=x", and request counts it in Content-Length. The
  // field must stay empty all the same.
  auto in = decoded<CAddCameraRequest>(request("addCamera", std::string(kAddCameraBody) + "x"));
  ASSERT_TRUE(in);
  EXPECT_STREQ(in->cameraid, "dev1$1");
  EXPECT_STREQ(in->devip, "192.168.1.9");
  EXPECT_EQ(in->devport, 8000);
  EXPECT_EQ(in->devtype, 2u);
  EXPECT_STREQ(in->username, "admin");
  EXPECT_STREQ(in->userpsw, "secret");
  EXPECT_EQ(in->token, 5u);
  EXPECT_STREQ(in->useless, "") << "addCamera does not read useless";
}

// A reader splits each pair at its first "=", so a device password holding "=" goes out as
// it stands and reads back whole.
TEST(MediaServiceOps, AddCameraPasswordWithEqualsGoldenBothWays) {
  CAddCameraRequest m;
  fillAddCamera(m);
  std::strcpy(m.userpsw, "pa=ss");
  const std::string body =
      "cameraid=dev1$1&devip=192.168.1.9&devport=8000&devtype=2&username=admin&userpsw=pa=ss"
      "&streamtype=1&prot=1&keyframe=0&url=&token=5&useless=";
  EXPECT_EQ(encoded(m), request("addCamera", body));
  auto in = decoded<CAddCameraRequest>(request("addCamera", body));
  ASSERT_TRUE(in);
  EXPECT_STREQ(in->userpsw, "pa=ss");
  // The pairs before and after the password are checked too, since a wrong split would shift them.
  EXPECT_STREQ(in->username, "admin");
  EXPECT_EQ(in->streamtype, 1u);
}

TEST(MediaServiceOps, AddCameraResponseGoldenBothWays) {
  // The "|" between the two addresses is plain text to the codec, so url comes back as one value.
  const std::string bytes =
      response("addCamera", xmlBody("    <url>rtsp://a/1|rtsp://b/1</url>\n    <cameraSessionId>5</cameraSessionId>\n"
                                    "    <useless></useless>\n"));
  CAddCameraResponse out;
  std::strcpy(out.url, "rtsp://a/1|rtsp://b/1");
  out.cameraSessionId = 5;
  EXPECT_EQ(encoded(out), bytes);
  auto in = decoded<CAddCameraResponse>(bytes);
  ASSERT_TRUE(in);
  EXPECT_STREQ(in->url, "rtsp://a/1|rtsp://b/1");
  EXPECT_EQ(in->cameraSessionId, 5u);
}

TEST(MediaServiceOps, AddClientRequestGoldenBothWays) {
  CAddClientRequest m;
  m.clientport = 9000;
  m.clienttype = 1;
  m.prot = 1;
  m.token = 5;
  m.cameraSessionId = 7;
  std::strcpy(m.clientname, "pda");
  std::strcpy(m.clientip, "10.0.0.2");
  m.clientid = 11;
  // Filled here because addClient does read useless back, unlike addCamera.
  std::strcpy(m.useless, "u");
  const char body[] =
      "clientport=9000&clienttype=1&prot=1&token=5&cameraSessionId=7&clientname=pda&clientip=10.0.0.2"
      "&clientid=11&useless=u";
  EXPECT_EQ(encoded(m), request("addClient", body));
  auto in = decoded<CAddClientRequest>(request("addClient", body));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->clientport, 9000);
  EXPECT_EQ(in->cameraSessionId, 7u);
  EXPECT_STREQ(in->clientname, "pda");
  EXPECT_STREQ(in->clientip, "10.0.0.2");
  EXPECT_EQ(in->clientid, 11u);
  EXPECT_STREQ(in->useless, "u");
}

TEST(MediaServiceOps, AddClientResponseGoldenAndOptionalToken) {
  const std::string bytes =
      response("addClient", xmlBody("    <clientSessionId>21</clientSessionId>\n    <token>4</token>\n"));
  CAddClientResponse out;
  out.clientSessionId = 21;
  out.token = 4;
  EXPECT_EQ(encoded(out), bytes);

  CAddClientResponse onlySession;
  // A value other than zero is needed to tell "left alone" from "set to zero".
  onlySession.token = 99;
  const std::string session = response("addClient", xmlBody("    <clientSessionId>21</clientSessionId>\n"));
  // A successful decode returns a positive count, so the test asks for more than 0 instead of
  // exactly 0.
  EXPECT_GT(onlySession.decode(session.c_str(), static_cast<int32_t>(session.size())), 0);
  EXPECT_EQ(onlySession.clientSessionId, 21u);
  EXPECT_EQ(onlySession.token, 99u) << "a missing token leaves the field as it was";

  CAddClientResponse onlyToken;
  const std::string token = response("addClient", xmlBody("    <token>4</token>\n"));
  // clientSessionId is the required element; a token by itself does not make a valid answer.
  EXPECT_EQ(onlyToken.decode(token.c_str(), static_cast<int32_t>(token.size())), -1);
}

TEST(MediaServiceOps, CameraSessionBodyIsTwentySixBytes) {
  CDeleteCameraRequest m;
  m.cameraSessionId = 7;
  // "cameraSessionId=7" has 17 characters, the "&" one and "useless=" eight: 26 in all. A longer
  // session number makes the body longer.
  EXPECT_EQ(encoded(m), request("deleteCamera", "cameraSessionId=7&useless="));
}

TEST(MediaServiceOps, HeartbeatRequestHasNoUseless) {
  CHeartbeatRequest m;
  m.expires = 30;
  m.capability = 1;
  m.session = 9;
  m.count = 4;
  // The body says session=9 while the envelope still says session=0, so these are two separate
  // values.
  EXPECT_EQ(encoded(m), request("heartbeat", "expires=30&capability=1&session=9&count=4"));
}

TEST(MediaServiceOps, GetMTSConfigIsAGetWithTheTypeInTheUri) {
  CGetMTSConfigRequest m;
  m.configtype = 3;
  const std::string body = "useless=";
  // Written out in full because request puts POST in front. The eight bytes of "useless=" are
  // still sent as a body.
  const std::string expected =
      "GET http://10.1.2.3:7000/getMTSConfig?configtype=3 HTTP/1.1\r\nContent-Length: 8\r\n"
      "Content-Type: application/octet-stream\r\n" +
      envelope("getMTSConfig") + "\r\n" + body;
  EXPECT_EQ(encoded(m), expected);
  auto in = decoded<CGetMTSConfigRequest>(expected);
  ASSERT_TRUE(in);
  // The body holds no configtype, so the value can only come from the query in the URI.
  EXPECT_EQ(in->configtype, 3);
}

TEST(MediaServiceOps, DnsNotifyCarriesFourBinaryRecords) {
  CDnsNotifyRequest m;
  // Four records of 24 bytes make 96 bytes, sent raw with no names or separators. A fresh message
  // sends them as zeros.
  EXPECT_EQ(encoded(m), request("dnsNotify", std::string(96, '\0')));
  // A different first byte in each record shows a swapped order, and 0xFF in the very last byte
  // shows a body cut short. The zeros between them would end the copy early if the body were
  // handled as a C string.
  for (size_t r = 0; r < 4; ++r) m.records[r][0] = static_cast<uint8_t>(r + 1);
  m.records[3][23] = 0xFF;
  const std::string bytes = encoded(m);
  auto in = decoded<CDnsNotifyRequest>(bytes);
  ASSERT_TRUE(in);
  EXPECT_EQ(std::memcmp(in->records, m.records, sizeof m.records), 0);
}

// A notice whose body is shorter than the four records must not hand on stale bytes.
TEST(MediaServiceOps, DnsNotifyShortBodyClearsTheMissingRecords) {
  CDnsNotifyRequest m;
  std::memset(m.records, 0xAA, sizeof m.records);
  const std::string bytes = request("dnsNotify", "abcd");
  // decode runs on the prepared object, since a new one from the factory would hold no 0xAA bytes
  // to clear.
  ASSERT_GT(m.decode(bytes.c_str(), static_cast<int32_t>(bytes.size())), 0);
  EXPECT_EQ(std::memcmp(m.records[0], "abcd", 4), 0);
  EXPECT_EQ(m.records[0][4], 0);
  EXPECT_EQ(m.records[3][23], 0);
}

TEST(MediaServiceOps, InvalidOperationRequestHasNoBody) {
  CInvalidOperationRequest m;
  // With an empty body the Content-Type line is left out as well, so request cannot build this
  // text.
  EXPECT_EQ(encoded(m), "POST http://10.1.2.3:7000/invalidOperation HTTP/1.1\r\nContent-Length: 0\r\n" +
                            envelope("invalidOperation") + "\r\n");
}

// Values travel unescaped: a text that would read back as other pairs or lose a line break
// to trimming, or that overruns its field, fails the encode instead of going out wrong.
TEST(MediaServiceOps, UnsendableTextsFailTheEncode) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*spoil)(CAddCameraRequest&);
  };
  const Case cases[] = {
      {"ampersand", [](CAddCameraRequest& m) { std::strcpy(m.userpsw, "a&b=c"); }},
      {"trailing line break", [](CAddCameraRequest& m) { std::strcpy(m.userpsw, "secret\r\n"); }},
      {"leading line feed", [](CAddCameraRequest& m) { std::strcpy(m.username, " \nadmin"); }},
      {"unterminated text", [](CAddCameraRequest& m) { std::memset(m.cameraid, 'c', sizeof m.cameraid); }},
      {"unterminated server address",
       [](CAddCameraRequest& m) { std::memset(m.serverAddress, '1', sizeof m.serverAddress); }},
  };
  for (const Case& c : cases) {
    CAddCameraRequest m;
    fillAddCamera(m);
    stamp(m);
    // Must come after stamp, which would otherwise write a good server address over the spoilt
    // one. encode is then called directly, because encoded would stamp again and expect 0.
    c.spoil(m);
    EXPECT_EQ(m.encode(), -1) << c.what;
  }
}

TEST(MediaServiceOps, ParseErrorIsReportedOnTheDebugOutput) {
  // Has to exist before decode runs, or the message would be gone before anyone listens.
  test::DebugCapture capture;
  CLoginSvrResponse m;
  // sessionkey is still open when </body> arrives, so the XML itself is malformed, not just short
  // of an element.
  const std::string bytes = response("loginSvr", "<body><sessionkey>1</body>");
  EXPECT_EQ(m.decode(bytes.c_str(), static_cast<int32_t>(bytes.size())), -1);
  EXPECT_TRUE(capture.contains("Error in : "));
}

}  // namespace
}  // namespace rv
