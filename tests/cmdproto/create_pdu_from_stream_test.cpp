// Making messages of the right class from received bytes, and what happens to bytes that
// do not make one.
#include "cmdproto/create_pdu_from_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "cmdproto/ops/media_service_ops.h"

namespace rv {
namespace {

const std::type_info& classOf(const CCmdMessage& m) { return typeid(m); }

struct Made {
  std::unique_ptr<CCmdMessage> message;
  int32_t consumed = 12345;  // "untouched"
};

Made make(const std::string& bytes) {
  Made m;
  m.message = createPDUFromStream(bytes.c_str(), static_cast<int32_t>(bytes.size()), m.consumed);
  return m;
}

std::string envelopeLine(const std::string& pairs) { return "CFL_Asynch:" + pairs + "\r\n"; }

std::string withBody(const std::string& startLine, const std::string& envelope, const std::string& body,
                     int32_t contentLength = -1) {
  return startLine + "\r\nContent-Length: " +
         std::to_string(contentLength < 0 ? static_cast<int32_t>(body.size()) : contentLength) + "\r\n" + envelope +
         "\r\n" + body;
}

const std::string kAddCameraEnvelope =
    envelopeLine("version=1.0.0.0&operation=addCamera&session=1&sequence=77&unit=MTS&id=0");
const std::string kAddCameraXml =
    "<?xml version=\"1.0\" ?>\n<body><url>u</url><cameraSessionId>5</cameraSessionId><useless>ok</useless></body>";

TEST(CreatePduFromStream, ResponseAndRequestOfTheNamedOperation) {
  Made resp = make(withBody("HTTP/1.1 200 OK", kAddCameraEnvelope, kAddCameraXml));
  ASSERT_TRUE(resp.message);
  EXPECT_EQ(classOf(*resp.message), typeid(CAddCameraResponse));
  EXPECT_EQ(resp.message->sequence, 77u);
  for (const char* start : {"GET http://h:1/addCamera HTTP/1.1", "POST http://h:1/addCamera HTTP/1.1"}) {
    Made req = make(withBody(start, kAddCameraEnvelope, "cameraid=c"));
    ASSERT_TRUE(req.message) << start;
    EXPECT_EQ(classOf(*req.message), typeid(CAddCameraRequest)) << start;
    EXPECT_STREQ(static_cast<CAddCameraRequest&>(*req.message).cameraid, "c");
  }
}

TEST(CreatePduFromStream, NamesThatTheTableDoesNotBuildGiveInvalidOperation) {
  for (const char* name : {"AddCamera", "addcamera", "noSuchOp", "cuptz"}) {
    const std::string body = "direct=3&step=5";
    const std::string bytes =
        withBody("POST http://h:1/x HTTP/1.1", envelopeLine(std::string("operation=") + name + "&sequence=4"), body);
    Made m = make(bytes);
    ASSERT_TRUE(m.message) << name;
    EXPECT_EQ(classOf(*m.message), typeid(CInvalidOperationRequest)) << name;
    EXPECT_EQ(m.message->operation, 0) << name;
    EXPECT_EQ(m.message->sequence, 4u) << name;
    EXPECT_EQ(m.consumed, static_cast<int32_t>(bytes.size())) << "consumed whole, body included: " << name;
  }
}

// The factory finds no name when "operation=" is the last pair; the envelope reader would
// still read it. The class decides: the message must not pass for an addCamera.
TEST(CreatePduFromStream, OperationAsLastPairStaysInvalidOperation) {
  Made m = make(withBody("HTTP/1.1 200 OK", envelopeLine("sequence=9&operation=addCamera"), kAddCameraXml));
  ASSERT_TRUE(m.message);
  EXPECT_EQ(classOf(*m.message), typeid(CInvalidOperationResponse));
  EXPECT_EQ(m.message->operation, 0);
  EXPECT_EQ(m.message->sequence, 9u);
}

TEST(CreatePduFromStream, EnvelopeNamingAnotherOperationDoesNotChangeTheClassOperation) {
  CAddCameraResponse m;
  const std::string bytes = withBody("HTTP/1.1 200 OK", envelopeLine("operation=loginSvr&id=1"), kAddCameraXml);
  ASSERT_GT(m.decode(bytes.c_str(), static_cast<int32_t>(bytes.size())), 0);
  EXPECT_EQ(m.operation, kOpAddCamera);
  EXPECT_EQ(m.id, 1u);
}

TEST(CreatePduFromStream, EnvelopeBeyondTheHeadCopyGivesInvalidOperation) {
  const std::string filler = "X-Pad: " + std::string(1100, 'p') + "\r\n";
  const std::string bytes = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + filler + kAddCameraEnvelope + "\r\n";
  Made m = make(bytes);
  ASSERT_TRUE(m.message);
  EXPECT_EQ(classOf(*m.message), typeid(CInvalidOperationResponse));
}

TEST(CreatePduFromStream, NoMessageLeavesConsumedUntouched) {
  for (const std::string& bytes :
       {std::string("RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n"), std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n"),
        std::string("\r\n\r\nHTTP/1.1 200 OK\r\n\r\n"), std::string("PUT http://h/addCamera HTTP/1.1\r\n\r\n"),
        std::string()}) {
    Made m = make(bytes);
    EXPECT_FALSE(m.message) << bytes;
    EXPECT_EQ(m.consumed, 12345) << bytes;
  }
}

TEST(CreatePduFromStream, IncompleteBodiesWait) {
  struct Case {
    const char* what;
    std::string bytes;
    int32_t consumed;
  };
  const std::string full = withBody("HTTP/1.1 200 OK", kAddCameraEnvelope, kAddCameraXml);
  const Case cases[] = {
      {"xml", full.substr(0, full.size() - 10), -1},
      {"form", withBody("POST http://h:1/addCamera HTTP/1.1", kAddCameraEnvelope, "cameraid=c", 26), -1},
      {"opaque below the body capacity",
       withBody("POST http://h:1/x HTTP/1.1", envelopeLine("operation=cuSaveData&id=1"), std::string(60, 'b'), 100),
       -2},
  };
  for (const Case& c : cases) {
    Made m = make(c.bytes);
    EXPECT_FALSE(m.message) << c.what;
    EXPECT_EQ(m.consumed, c.consumed) << c.what;
  }
}

// A complete response whose body its class cannot read must not stall the link: it is
// consumed and handed on as invalidOperation, status and sequence kept.
TEST(CreatePduFromStream, CompleteButUndecodableBodyIsHandedOnAsInvalidOperation) {
  for (const std::string& body :
       {std::string("<body><url>u</url></body>"), std::string("not xml at all <"), std::string("<other/>")}) {
    const std::string bytes = withBody("HTTP/1.1 404 Not Found", kAddCameraEnvelope, body);
    Made m = make(bytes);
    ASSERT_TRUE(m.message) << body;
    EXPECT_EQ(classOf(*m.message), typeid(CInvalidOperationResponse)) << body;
    EXPECT_EQ(m.message->operation, 0);
    EXPECT_EQ(m.message->sequence, 77u);
    EXPECT_EQ(static_cast<CCmdResponse&>(*m.message).status(), 404);
    EXPECT_EQ(m.consumed, static_cast<int32_t>(bytes.size()));
  }
}

// The system code page is no UTF-8: read as UTF-8, the lead byte 0xE4 would swallow the
// two bytes behind it, "<" among them.
TEST(CreatePduFromStream, CodePageTextIsReadAsBytes) {
  const std::string url = "\xD6\xD0\xE4\xB8";
  const std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body><url>" + url +
                           "</url><cameraSessionId>5</cameraSessionId><useless></useless></body>";
  Made m = make(withBody("HTTP/1.1 200 OK", kAddCameraEnvelope, body));
  ASSERT_TRUE(m.message);
  ASSERT_EQ(classOf(*m.message), typeid(CAddCameraResponse));
  EXPECT_EQ(std::string(static_cast<CAddCameraResponse&>(*m.message).url), url);
}

// A body of exactly the body capacity has no room for a terminator of its own.
TEST(CreatePduFromStream, BodyOfExactlyTheCapacityDecodes) {
  std::string body = kAddCameraXml;
  body += std::string(8192 - body.size(), ' ');
  const std::string bytes = withBody("HTTP/1.1 200 OK", kAddCameraEnvelope, body) + "GARBAGE";
  Made m = make(bytes);
  ASSERT_TRUE(m.message);
  ASSERT_EQ(classOf(*m.message), typeid(CAddCameraResponse));
  EXPECT_EQ(m.consumed, static_cast<int32_t>(bytes.size() - 7));
  EXPECT_EQ(static_cast<CAddCameraResponse&>(*m.message).cameraSessionId, 5u);
}

// An XML body above the capacity can never be read; the message is taken as far as the
// capacity so the framer can gather the rest.
TEST(CreatePduFromStream, XmlBodyAboveTheCapacityIsConsumedAsInvalidOperation) {
  const std::string body = kAddCameraXml + std::string(9000, ' ');
  const std::string bytes = withBody("HTTP/1.1 200 OK", kAddCameraEnvelope, body);
  Made m = make(bytes);
  ASSERT_TRUE(m.message);
  EXPECT_EQ(classOf(*m.message), typeid(CInvalidOperationResponse));
  EXPECT_EQ(m.consumed, static_cast<int32_t>(bytes.size() - body.size() + 8192));
}

}  // namespace
}  // namespace rv

namespace rv {
namespace {

// One factory call per connection thread, all at once: the factory and the tables hold no
// state of their own.
TEST(CreatePduFromStreamConcurrency, ThreadsDecodeSideBySide) {
  const std::string response = withBody("HTTP/1.1 200 OK", kAddCameraEnvelope, kAddCameraXml);
  const std::string request = withBody("POST http://h:1/addCamera HTTP/1.1", kAddCameraEnvelope, "cameraid=c");
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string& bytes = (t + i) % 2 ? response : request;
        int32_t consumed = 0;
        std::unique_ptr<CCmdMessage> m(
            createPDUFromStream(bytes.c_str(), static_cast<int32_t>(bytes.size()), consumed));
        if (m && m->operation == kOpAddCamera && consumed == static_cast<int32_t>(bytes.size())) ++good;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(good.load(), 800);
}

}  // namespace
}  // namespace rv
