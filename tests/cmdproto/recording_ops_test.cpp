// Operations 14..39 byte for byte: recording and playback, disk configuration, server
// services, device and client sessions, registration; msgNotify's raw data.
#include "cmdproto/ops/recording_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "cmdproto/create_pdu_from_stream.h"
#include "tests/cmdproto/ops_test_support.h"

namespace rv {
namespace {

using test::decodeInto;
using test::el;
using test::encoded;
using test::made;
using test::request;
using test::response;
using test::xmlBody;

// Checks messages against hand-written wire text in both directions, using the helpers shared with
// other operation tests. The golden cases build a filled message, encode it, let the stream
// factory make a new one from the bytes and encode that again. Separate tests cover what such a
// round trip cannot show: missing elements, values cut to their field, names in the wrong case and
// bodies read by position. The msgNotify tests come last, because raw bytes behind a list of pairs
// follow rules of their own for size, zero bytes and "&".
TEST(RecordingOps, StartRecordRequestGoldenBothWays) {
  CStartRecordRequest m;
  m.id = 1;
  m.token = 2;
  m.policy = 3;
  m.policyValue = 4;
  m.rectype = 5;
  m.recmode = 6;
  m.audioenable = 1;
  m.protocol = 7;
  m.type = 8;
  std::strcpy(m.cameraid, "d1$1");
  std::strcpy(m.model, "M");
  std::strcpy(m.provider, "P");
  m.alarmTime = 9;
  m.preRecTime = 10;
  std::strcpy(m.url, "rtsp://s/1");
  const std::string bytes =
      request("startRecord",
              "id=1&token=2&policy=3&policyValue=4&rectype=5&recmode=6&audioenable=1&protocol=7&type=8&cameraid=d1$1"
              "&model=M&provider=P&alarmTime=9&preRecTime=10&url=rtsp://s/1");
  EXPECT_EQ(encoded(m), bytes);
  auto in = made<CStartRecordRequest>(bytes);
  ASSERT_TRUE(in);
  // Encoding the copy again checks the fields in one comparison: a value lost or misread would
  // change the text. encoded sets unit, sequence, address and port anew, so this says nothing
  // about how those were read.
  EXPECT_EQ(encoded(*in), bytes);
}

// The name serves twice, as the operation in the wire text and as the first part of the test's
// name, so it must be spelt as the platform spells it.
struct GoldenCase {
  const char* name;
  std::function<CCmdMessage*()> make;  // a filled message, each field a value of its own
  // Chooses between the request and the response frame, and the ending of the test's name.
  bool isRequest;
  // For a request these are the pairs, for a response the whole XML document.
  std::string body;
};

// Every field holds a value no other field holds, so a swapped pair or element shows.
class RecordingGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(RecordingGolden, EncodesAndReadsBack) {
  const GoldenCase& c = GetParam();
  // make returns a new message that nobody owns yet, so it is taken over at once.
  std::unique_ptr<CCmdMessage> m(c.make());
  const std::string bytes = encoded(*m);
  EXPECT_EQ(bytes, c.isRequest ? request(c.name, c.body) : response(c.name, c.body));
  int32_t consumed = 0;
  // The factory is called directly because made needs the class at compile time, and here it is
  // known only at run time.
  std::unique_ptr<CCmdMessage> in(createPDUFromStream(bytes.c_str(), static_cast<int32_t>(bytes.size()), consumed));
  ASSERT_TRUE(in);
  EXPECT_EQ(consumed, static_cast<int32_t>(bytes.size()));
  // Equal bytes alone would not show that the factory chose the right class, so the classes are
  // compared as well.
  EXPECT_EQ(test::classOf(*in), test::classOf(*m));
  EXPECT_EQ(encoded(*in), bytes);
}

// T has to be named by the caller, since it cannot be deduced from a lambda; once it is known, a
// lambda without captures converts to the function pointer. The result belongs to the caller.
template <class T>
CCmdMessage* filled(void (*fill)(T&)) {
  auto* m = new T;
  fill(*m);
  return m;
}

// deleteRecord and startDevSes occur twice, as request and as response. Test names must be unique,
// so the name function adds the kind.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RecordingGolden,
    ::testing::Values(
        GoldenCase{"stopRecord",
                   [] {
                     // Each value carries its place in the body, such as d1$3 for the third pair,
                     // which makes a wrong order easy to read from a failure.
                     return filled<CStopRecordRequest>([](auto& m) {
                       m.id = 1;
                       m.type = 2;
                       std::strcpy(m.cameraid, "d1$3");
                       m.alarmTime = 4;
                     });
                   },
                   true, "id=1&type=2&cameraid=d1$3&alarmTime=4"},
        GoldenCase{"startPlayback",
                   [] {
                     // Like stopRecord, this body ends with its last real field; the other
                     // requests in this list end with an empty useless pair.
                     return filled<CStartPlaybackRequest>([](auto& m) {
                       m.token = 1;
                       m.id = 2;
                       m.ssId = 3;
                       m.handle = 4;
                       m.source = 5;
                       std::strcpy(m.diskid, "disk6");
                       std::strcpy(m.cameraid, "d1$7");
                       std::strcpy(m.filename, "f8.mp4");
                     });
                   },
                   true, "token=1&id=2&ssId=3&handle=4&source=5&diskid=disk6&cameraid=d1$7&filename=f8.mp4"},
        GoldenCase{"deleteRecord",
                   [] {
                     return filled<CDeleteRecordRequest>([](auto& m) {
                       m.id = 1;
                       m.ssId = 2;
                       m.handle = 3;
                       std::strcpy(m.diskid, "disk4");
                       std::strcpy(m.filename, "f5.mp4");
                     });
                   },
                   true, "id=1&ssId=2&handle=3&diskid=disk4&filename=f5.mp4&useless="},
        GoldenCase{"deleteRecord",
                   [] {
                     // The answer repeats the request's five values in the same order, but as
                     // elements and without useless.
                     return filled<CDeleteRecordResponse>([](auto& m) {
                       m.id = 1;
                       m.ssId = 2;
                       m.handle = 3;
                       std::strcpy(m.diskid, "disk4");
                       std::strcpy(m.filename, "f5.mp4");
                     });
                   },
                   false,
                   xmlBody(el("id", "1") + el("ssId", "2") + el("handle", "3") + el("diskid", "disk4") +
                           el("filename", "f5.mp4"))},
        GoldenCase{"deleteDiskConfig",
                   [] { return filled<CDeleteDiskConfigRequest>([](auto& m) { std::strcpy(m.diskid, "disk1"); }); },
                   true, "diskid=disk1&useless="},
        GoldenCase{"startDevSes",
                   [] {
                     // The order of these assignments does not matter. The layout decides the wire
                     // order, here the seven numbers first and then the three texts.
                     return filled<CStartDevSesRequest>([](auto& m) {
                       m.devsession = 1;
                       m.prot = 2;
                       m.audioenable = 3;
                       m.devvideoport = 4;
                       m.devaudioport = 5;
                       m.ssrc = 6;
                       m.encryptalg = 7;
                       std::strcpy(m.devid, "dev8");
                       std::strcpy(m.devip, "10.0.0.9");
                       std::strcpy(m.encryptkey, "key10");
                     });
                   },
                   true,
                   "devsession=1&prot=2&audioenable=3&devvideoport=4&devaudioport=5&ssrc=6&encryptalg=7&devid=dev8"
                   "&devip=10.0.0.9&encryptkey=key10&useless="},
        GoldenCase{"startDevSes",
                   [] {
                     // This response has no useless element, while the one for startClientSes
                     // does.
                     return filled<CStartDevSesResponse>([](auto& m) {
                       m.mtsport = 1;
                       m.devsession = 2;
                       std::strcpy(m.mtsip, "10.0.0.3");
                       std::strcpy(m.devid, "dev4");
                     });
                   },
                   false,
                   xmlBody(el("mtsport", "1") + el("devsession", "2") + el("mtsip", "10.0.0.3") + el("devid", "dev4"))},
        GoldenCase{"stopDevSes", [] { return filled<CStopDevSesRequest>([](auto& m) { m.devsession = 1; }); }, true,
                   "devsession=1&useless="},
        GoldenCase{"startClientSes",
                   [] {
                     return filled<CStartClientSesRequest>([](auto& m) {
                       m.clientsession = 1;
                       m.prot = 2;
                       // The name is devsessionid here but devsession in stopClientSes and in this
                       // operation's response. Names are part of the bytes on the wire, so making
                       // them alike would break the exchange.
                       m.devsessionid = 3;
                       m.audioenable = 4;
                       m.clientvideoport = 5;
                       m.clientaudioport = 6;
                       m.ssrc = 7;
                       m.encryptalg = 8;
                       std::strcpy(m.clientid, "cl9");
                       std::strcpy(m.clientip, "10.0.0.10");
                       std::strcpy(m.encryptkey, "key11");
                     });
                   },
                   true,
                   "clientsession=1&prot=2&devsessionid=3&audioenable=4&clientvideoport=5&clientaudioport=6&ssrc=7"
                   "&encryptalg=8&clientid=cl9&clientip=10.0.0.10&encryptkey=key11&useless="},
        GoldenCase{"stopClientSes",
                   [] {
                     return filled<CStopClientSesRequest>([](auto& m) {
                       m.clientsession = 1;
                       m.devsession = 2;
                     });
                   },
                   true, "clientsession=1&devsession=2&useless="}),
    [](const auto& p) { return std::string(p.param.name) + (p.param.isRequest ? "Request" : "Response"); });

// Optional elements may be missing; any other missing element fails the decode.
TEST(RecordingOps, ResponsesRequireAllButTheirOptionalElements) {
  struct Case {
    const char* what;
    // A factory lets the loop decode into a new message each time, so nothing is left over from
    // the case before.
    CmdMessageFactory make;
    const char* operation;
    std::string elements;
    bool decodes;
  };
  // Each failing case leaves out exactly one required element, so the result can be tied to it.
  // useless is required in startClientSes even though it carries no text.
  const Case cases[] = {
      {"startRecord without alarmTime", &createStartRecordResponse, "startRecord",
       el("id", "1") + el("type", "2") + el("cameraid", "c"), true},
      {"startRecord without cameraid", &createStartRecordResponse, "startRecord",
       el("id", "1") + el("type", "2") + el("alarmTime", "3"), false},
      {"startPlayback without token", &createStartPlaybackResponse, "startPlayback",
       el("url", "u") + el("prot", "1") + el("session", "2"), true},
      {"deleteRecord without filename", &createDeleteRecordResponse, "deleteRecord",
       el("id", "1") + el("ssId", "2") + el("handle", "3") + el("diskid", "d"), false},
      {"startClientSes without useless", &createStartClientSesResponse, "startClientSes",
       el("mtsport", "1") + el("clientsession", "2") + el("devsession", "3") + el("mtsip", "i"), false},
      {"startDevSes whole", &createStartDevSesResponse, "startDevSes",
       el("mtsport", "1") + el("devsession", "2") + el("mtsip", "i") + el("devid", "d"), true},
      {"register without time", &createRegisterResponse, "register", el("expires", "30"), false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CCmdMessage> m(c.make());
    const std::string bytes = response(c.operation, xmlBody(c.elements));
    const int32_t result = decodeInto(*m, bytes);
    if (c.decodes) {
      // Success returns the number of bytes used, which here is the whole message.
      EXPECT_EQ(result, static_cast<int32_t>(bytes.size())) << c.what;
    } else {
      EXPECT_EQ(result, -1) << c.what;
    }
  }
  CStartRecordResponse partial;
  EXPECT_GT(
      decodeInto(partial, response("startRecord", xmlBody(el("id", "1") + el("type", "2") + el("cameraid", "c")))), 0);
  // The missing alarmTime does not fail the decode, and the field keeps the 0 of a new message.
  EXPECT_EQ(partial.alarmTime, 0u);
}

TEST(RecordingOps, ResponseElementOrders) {
  CStartPlaybackResponse playback;
  std::strcpy(playback.url, "u");
  playback.prot = 1;
  playback.session = 2;
  playback.token = 3;
  // token is written as the last element although a reader accepts a response without it.
  EXPECT_EQ(encoded(playback), response("startPlayback", xmlBody(el("url", "u") + el("prot", "1") + el("session", "2") +
                                                                 el("token", "3"))));

  CStartClientSesResponse client;
  client.mtsport = 554;
  client.clientsession = 1;
  client.devsession = 2;
  std::strcpy(client.mtsip, "10.0.0.1");
  // The empty useless must still be written, since a startClientSes response without that element
  // fails to decode.
  EXPECT_EQ(encoded(client),
            response("startClientSes", xmlBody(el("mtsport", "554") + el("clientsession", "1") + el("devsession", "2") +
                                               el("mtsip", "10.0.0.1") + el("useless", ""))));

  CRegisterResponse reg;
  // Set in the opposite order to the wire, where expires comes before time.
  reg.time = 5;
  reg.expires = 30;
  EXPECT_EQ(encoded(reg), response("register", xmlBody(el("expires", "30") + el("time", "5"))));
}

TEST(RecordingOps, AddDiskConfigCutsRootAndReadsIpAndUseless) {
  // Longer than the field, which keeps 127 characters and the terminating zero. ip follows root in
  // the body and must still come back whole.
  const std::string root(200, 'r');
  // Several pairs of this request, such as readblock and diskid, are missing here and the decode
  // still succeeds; missing pairs are no error, unlike missing required elements in a response.
  auto in = made<CAddDiskConfigRequest>(
      request("addDiskConfig", "type=1&root=" + root + "&ip=192.168.100.200&port=70000&useless=abcdef"));
  ASSERT_TRUE(in);
  EXPECT_EQ(std::string(in->root), root.substr(0, 127));
  EXPECT_STREQ(in->ip, "192.168.100.200");
  // The port has 16 bits, so 70000 - 65536 = 4464 is kept.
  EXPECT_EQ(in->port, 70000 % 65536);
  EXPECT_STREQ(in->useless, "abc");

  CAddDiskConfigRequest out;
  out.type = 1;
  out.port = 8000;
  std::strcpy(out.diskid, "d0");
  std::strcpy(out.root, "/data");
  std::strcpy(out.ip, "10.0.0.2");
  // Numbers that were not set go out as 0 and the empty useless as a bare name, so the body has
  // the same nine pairs whatever was filled in.
  EXPECT_EQ(encoded(out), request("addDiskConfig",
                                  "type=1&readblock=0&writeblock=0&port=8000&prot=0&diskid=d0&root=/data"
                                  "&ip=10.0.0.2&useless="));
}

TEST(RecordingOps, ServerServiceRequests) {
  // Two different keys are used so that an exchange of old and new would show.
  auto keys = made<CChangeSesKeyRequest>(request("changeSesKey", "oldsession=5&newsession=9&useless="));
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->oldsession, 5u);
  EXPECT_EQ(keys->newsession, 9u);

  CTimeSyncRequest t;
  t.year = 2024;
  t.month = 2;
  t.day = 29;
  t.hour = 23;
  t.MINUTE = 59;
  t.second = 58;
  std::strcpy(t.ntsserver, "ntp.local");
  EXPECT_EQ(encoded(t), request("timeSync",
                                "year=2024&month=2&day=29&hour=23&MINUTE=59&second=58&ntsserver=ntp.local"
                                "&useless="));
  // Names are matched with their case, so "minute" is an unknown pair and is skipped. hour, which
  // follows it, is still read.
  auto lower = made<CTimeSyncRequest>(request("timeSync", "minute=7&hour=1"));
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->MINUTE, 0u);
  EXPECT_EQ(lower->hour, 1u);

  CMsgSubscribeRequest sub;
  sub.type = 2;
  sub.port = 9000;
  std::strcpy(sub.ip, "10.0.0.3");
  EXPECT_EQ(encoded(sub), request("msgSubscribe", "type=2&port=9000&ip=10.0.0.3&useless="));

  CRegisterRequest reg;
  reg.type = 1;
  reg.id = 2;
  reg.capability = 3;
  reg.session = 4;
  // The session sent in the body is 4, while the envelope keeps its own session=0. There is no
  // useless pair here.
  EXPECT_EQ(encoded(reg), request("register", "type=1&id=2&capability=3&session=4"));

  CChangePasswordRequest pw;
  std::strcpy(pw.oldpassword, "a");
  std::strcpy(pw.newpassword, "b");
  EXPECT_EQ(encoded(pw), request("changePassword", "oldpassword=a&newpassword=b&useless="));
}

// unregister's lone pair is read by name, unlike the one-pair bodies of CNoParamRequest,
// which take the value behind the body's first "=".
TEST(RecordingOps, UnregisterReadsUselessByName) {
  CUnregisterRequest out;
  EXPECT_EQ(encoded(out), request("unregister", "useless="));
  // x is skipped as unknown, then useless is found by its name and cut to three characters.
  auto in = made<CUnregisterRequest>(request("unregister", "x=1&useless=abcdef"));
  ASSERT_TRUE(in);
  EXPECT_STREQ(in->useless, "abc");
  auto reboot = made<CRebootSvrRequest>(request("rebootSvr", "x=1&useless=abcdef"));
  ASSERT_TRUE(reboot);
  // The value starts behind the "=" of x=1 and does not stop at the "&", so it begins "1&useless";
  // the first three characters of that are "1&u".
  EXPECT_STREQ(reboot->useless, "1&u");
}

TEST(RecordingOps, SharedClassesOfServerOperations) {
  CGetSSConfigRequest get;
  get.configtype = 3;
  const std::string bytes = encoded(get);
  // Searching backwards from position 0 can match only at the start, so this compares the request
  // line and leaves the rest open.
  EXPECT_EQ(bytes.rfind("GET http://10.1.2.3:7000/getSSConfig?configtype=3 HTTP/1.1\r\n", 0), 0u) << bytes;
  auto in = made<CGetSSConfigRequest>(bytes);
  ASSERT_TRUE(in);
  // The value makes its way through the query of the URI, as for getMTSConfig.
  EXPECT_EQ(in->configtype, 3);

  CSuspendSvrRequest suspend;
  EXPECT_EQ(encoded(suspend), request("suspendSvr", "useless="));
  auto status = made<CResumeSvrResponse>(response("resumeSvr", xmlBody(el("useless", "ok"))));
  ASSERT_TRUE(status);
  EXPECT_STREQ(status->useless, "ok");
}

// The pairs must bring their own closing "&". The data comes last and may hold zero bytes, so it
// is passed as a string with a length.
std::string msgNotifyBody(const std::string& pairs, const std::string& data) { return pairs + "data=" + data; }

TEST(RecordingOps, MsgNotifyCarriesRawDataBothWays) {
  CMsgNotifyRequest m;
  m.msgtype = 7;
  m.size = 4;
  // The data begins with a zero byte on purpose: code that treated it as text would send or read
  // nothing.
  for (uint8_t i = 0; i < 4; ++i) m.data[i] = i;
  // The length is given because the literal starts with a zero byte; without it the string would
  // be empty.
  const std::string data("\0\1\2\3", 4);
  const std::string bytes = request("msgNotify", msgNotifyBody("msgtype=7&size=4&", data));
  EXPECT_EQ(encoded(m), bytes);
  // "msgtype=7&size=4&data=" has 22 characters, so the data starts at offset 22 of the body.
  EXPECT_NE(bytes.find("Content-Length: 26\r\n"), std::string::npos) << "22 text bytes and 4 data bytes";

  auto in = made<CMsgNotifyRequest>(bytes);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->msgtype, 7u);
  EXPECT_EQ(in->size, 4u);
  EXPECT_EQ(std::memcmp(in->data, "\0\1\2\3", 4), 0);
}

TEST(RecordingOps, MsgNotifyWidestDataComesBack) {
  CMsgNotifyRequest m;
  // The largest 32-bit number shows that msgtype is neither cut nor read as signed.
  m.msgtype = 4294967295u;
  m.size = CMsgNotifyRequest::kMaxData;
  // Odd places hold 0xFF and even places 1 to 37, so there is no zero byte and no "&", which is
  // 38. The two bytes set next are then the only special ones in the block.
  for (size_t i = 0; i < sizeof m.data; ++i) m.data[i] = static_cast<uint8_t>(i % 2 ? 0xFF : (i % 37) + 1);
  m.data[100] = '&';  // behind a zero byte the split no longer sees it
  // This is the first zero byte, one place before the "&". Without it the encode would refuse the
  // block.
  m.data[99] = 0;
  const std::string bytes = encoded(m);
  auto in = made<CMsgNotifyRequest>(bytes);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->msgtype, m.msgtype);
  EXPECT_EQ(in->size, m.size);
  EXPECT_EQ(std::memcmp(in->data, m.data, sizeof m.data), 0);
}

TEST(RecordingOps, MsgNotifyReceivedDataIsBoundedByWhatArrived) {
  struct Case {
    const char* what;
    std::string body;
    uint32_t size;
    std::string data;
  };
  // The size kept is the smallest of three: the size stated, the bytes that arrived and the 256 of
  // the block. With size=100 and four bytes sent it is 4, and with size=300 and 300 bytes sent it
  // is 256. If the data segment is missing or split by an "&", nothing is taken, not even the "a"
  // before it.
  const Case cases[] = {
      {"an & before any zero byte hides the data", msgNotifyBody("msgtype=1&size=3&", "a&b"), 0, ""},
      {"size above the bytes sent", msgNotifyBody("msgtype=1&size=100&", "abcd"), 4, "abcd"},
      {"size below the bytes sent", msgNotifyBody("msgtype=1&size=2&", "abcd"), 2, "ab"},
      {"size above the data block", msgNotifyBody("msgtype=1&size=300&", std::string(300, 'x')), 256,
       std::string(256, 'x')},
      {"no data segment", "msgtype=1&size=4&other=abcd", 0, ""},
  };
  for (const Case& c : cases) {
    auto in = made<CMsgNotifyRequest>(request("msgNotify", c.body));
    ASSERT_TRUE(in) << c.what;
    EXPECT_EQ(in->msgtype, 1u) << c.what;
    // After a decode, size tells how many bytes data holds, which can be less than the sender
    // stated.
    EXPECT_EQ(in->size, c.size) << c.what;
    // Compared by length, since a full block leaves no room for a terminating zero and data is not
    // a C string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(in->data), c.data.size()), c.data) << c.what;
    // The byte behind the data must be zero. A full block has no such byte, so its last place,
    // 255, is checked for 'x' instead.
    EXPECT_EQ(in->data[c.data.size() < 256 ? c.data.size() : 255], c.data.size() < 256 ? 0 : 'x') << c.what;
  }
}

TEST(RecordingOps, MsgNotifyRefusesDataThatWouldNotReadBack) {
  CMsgNotifyRequest tooLarge;
  // One more than the block can hold; the encode must fail before it reads past the end of data.
  tooLarge.size = 257;
  EXPECT_EQ(tooLarge.encode(), -1);
  CMsgNotifyRequest amp;
  amp.size = 3;
  std::memcpy(amp.data, "a&b", 3);
  // The reader would split the data at this "&" and end up with size 0, so the sender refuses it.
  EXPECT_EQ(amp.encode(), -1);
  amp.data[0] = 0;  // the "&" now stands behind a zero byte, where the reader does not split
  EXPECT_EQ(amp.encode(), 0);
}

}  // namespace
}  // namespace rv
