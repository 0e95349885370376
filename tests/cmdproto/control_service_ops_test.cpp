// The control-service operations byte for byte: what the platform agent sends (addDvr,
// dmsAddClient, dmsGrantClient, cuConnectToDMS, cuPtz), what it reads back, the cuAlarm it
// receives, and the rest of ids 54..66.
#include "cmdproto/ops/control_service_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "cmdproto/create_pdu_from_stream.h"
#include "cmdproto/ops/media_service_ops.h"
#include "foundation/message_stream_framer.h"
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

TEST(ControlServiceOps, AddDvrRequestAsTheAgentBuildsIt) {
  CAddDvrRequest m;
  std::strcpy(m.ip, "192.168.0.5");
  std::strcpy(m.username, "admin");
  std::strcpy(m.userpsw, "pw");
  std::strcpy(m.id, "dev1");
  std::strcpy(m.provider, "HK");
  m.port = 8000;
  m.streamtype = 1;
  // The field order is fixed by the class, not by the order of the assignments above. Fields
  // nobody set are still written: empty text as "model=", a number as "devtype=0".
  const char body[] =
      "port=8000&streamtype=1&model=&ip=192.168.0.5&username=admin&userpsw=pw&provider=HK&id=dev1&devtype=0"
      "&useless=";
  EXPECT_EQ(encoded(m), request("addDvr", body));

  // A received body in another order with a long useless: useless keeps 3, provider 7.
  auto in = made<CAddDvrRequest>(request("addDvr", "useless=abcdef&provider=provider1&id=dev1&port=9"));
  ASSERT_TRUE(in);
  EXPECT_STREQ(in->useless, "abc");
  EXPECT_STREQ(in->provider, "provide");
  EXPECT_STREQ(in->id, "dev1");
  EXPECT_EQ(in->port, 9u);
  // The request's own text id hides the numeric id of the envelope, so the base class has to be
  // named to reach it. Mixing the two up would compile in many places but read a different field.
  EXPECT_EQ(in->CCmdMessage::id, 0u) << "the body's id is not the envelope's";
}

TEST(ControlServiceOps, DvrIdOperationsCarryTheIdBodyUnderTheirOwnName) {
  struct Case {
    CCmdMessage* message;
    const char* name;
  };
  // The table holds raw pointers; each one gets its owner at the top of the loop body. A new row
  // must be a class derived from CIdRequest, because the loop casts to it without a check.
  const Case cases[] = {{new CDeleteDvrRequest, "deleteDvr"},
                        {new CSuspendDvrRequest, "suspendDvr"},
                        {new CResumeDvrRequest, "resumeDvr"}};
  for (const Case& c : cases) {
    std::unique_ptr<CCmdMessage> m(c.message);
    static_cast<CIdRequest&>(*m).id = 5;
    const std::string bytes = encoded(*m);
    EXPECT_EQ(bytes, request(c.name, "id=5")) << c.name;
    int32_t consumed = 0;
    std::unique_ptr<CCmdMessage> in(createPDUFromStream(bytes.c_str(), static_cast<int32_t>(bytes.size()), consumed));
    ASSERT_TRUE(in) << c.name;
    // The body "id=5" looks the same for the three operations, so a correct id alone would not
    // show that the right class was made. Comparing the classes proves that the name in the
    // envelope chose it.
    EXPECT_EQ(test::classOf(*in), test::classOf(*m)) << c.name;
    EXPECT_EQ(static_cast<CIdRequest&>(*in).id, 5u) << c.name;
  }
}

TEST(ControlServiceOps, ClientRequestsGolden) {
  CDmsAddClientRequest add;
  add.clientid = 9;
  add.token = 5;
  // Token comes before clientid here, while cuConnectToDMS below writes the same two values the
  // other way round. The whole string is compared, so swapping fields in either class fails the
  // test. The clientname that was not set still appears, with nothing behind its equals sign.
  EXPECT_EQ(encoded(add), request("dmsAddClient", "token=5&clientid=9&clientname="));

  CDmsDeleteClientRequest del;
  del.clientid = 9;
  del.session = 3;
  EXPECT_EQ(encoded(del), request("dmsDeleteClient", "session=3&clientid=9"));

  CDmsCancelGrantRequest cancel;
  cancel.session = 3;
  cancel.clientid = 9;
  // The dollar sign in the camera id goes into the body as it is, without any escaping.
  std::strcpy(cancel.cameraid, "dev1$2");
  EXPECT_EQ(encoded(cancel), request("dmsCancelGrant", "session=3&clientid=9&cameraid=dev1$2"));

  CCuConnectToDMSRequest connect;
  connect.clientid = 9;
  connect.token = 5;
  EXPECT_EQ(encoded(connect), request("cuConnectToDMS", "clientid=9&token=5"));
}

TEST(ControlServiceOps, DmsGrantClientAsTheAgentBuildsIt) {
  CDmsGrantClientRequest m;
  std::strcpy(m.id, "dev1");
  m.clientid = 9;
  m.level = 1;
  m.ptzRight = 1;
  // Only channels 0 to 31 are set. The writer stops after the last set flag, so ptzChannel becomes
  // 32 ones and not a string as long as the whole array.
  for (size_t ch = 0; ch < 32; ++ch) m.ptzChannel[ch] = 1;
  // A channel array with no flag set is written as a single "0", never as an empty value. That is
  // why configChannel, alarmChannel and videoChannel each end up with one digit here.
  const std::string body =
      "id=dev1&reserved=0&diskspace=0&diskfailed=0&clientid=9&level=1&ptzRight=1&ptzChannel=" + std::string(32, '1') +
      "&configRight=0&configChannel=0&alarmRight=0&alarmChannel=0&statusRight=0&videoRight=0"
      "&videoChannel=0";
  const std::string bytes = encoded(m);
  EXPECT_EQ(bytes, request("dmsGrantClient", body));

  auto in = made<CDmsGrantClientRequest>(bytes);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->ptzChannel[31], 1);
  // Channel 32 lies just past the end of the received string. A flag the string doesn't reach
  // stays 0 in a newly made message.
  EXPECT_EQ(in->ptzChannel[32], 0);
  EXPECT_EQ(in->videoChannel[0], 0);
  EXPECT_STREQ(in->id, "dev1");
}

TEST(ControlServiceOps, DmsGrantClientChannelFlagsCutAfterTheLastOne) {
  CDmsGrantClientRequest m;
  m.videoChannel[0] = 1;
  m.videoChannel[5] = 1;
  // Position in the string is the channel number, so zeros before the last set flag must be kept.
  // Channels 0 and 5 give "100001", and channel 255 alone gives 255 zeros and a one. The "&" in
  // the second search shows that nothing follows that one; videoChannel closes the body and has no
  // "&" after it.
  m.alarmChannel[255] = 1;
  const std::string bytes = encoded(m);
  EXPECT_NE(bytes.find("&videoChannel=100001"), std::string::npos);
  EXPECT_NE(bytes.find("&alarmChannel=" + std::string(255, '0') + "1&"), std::string::npos);
  auto in = made<CDmsGrantClientRequest>(bytes);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->alarmChannel[255], 1);
  EXPECT_EQ(in->videoChannel[5], 1);
  EXPECT_EQ(in->videoChannel[4], 0);
}

TEST(ControlServiceOps, GrantAndRecorderResponses) {
  const std::string grant = response("dmsGrantClient", xmlBody(el("session", "77") + el("useless", "ok")));
  CDmsGrantClientResponse out;
  out.session = 77;
  std::strcpy(out.useless, "ok");
  EXPECT_EQ(encoded(out), grant);
  auto in = made<CDmsGrantClientResponse>(grant);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->session, 77u);
  EXPECT_STREQ(in->useless, "ok");

  // For addDvr a session element is enough to decode; the reply needs no useless element, unlike
  // the cuPtz reply.
  const std::string dvr = response("addDvr", xmlBody(el("session", "12")));
  auto addDvr = made<CAddDvrResponse>(dvr);
  ASSERT_TRUE(addDvr);
  EXPECT_EQ(addDvr->session, 12u);
}

TEST(ControlServiceOps, CuPtzRequestGoldenBothWays) {
  CCuPtzRequest m;
  m.direct = 3;
  m.step = 5;
  m.clientid = 7;
  m.channelno = 1;
  std::strcpy(m.id, "dev1");
  const char body[] = "direct=3&step=5&clientid=7&channelno=1&id=dev1";
  EXPECT_EQ(encoded(m), request("cuPtz", body));

  // The pairs arrive in another order than the writer uses, so reading goes by name. The unknown
  // useless pair is passed over and does not make the decode fail.
  auto in = made<CCuPtzRequest>(request("cuPtz", "id=dev1&channelno=257&step=5&direct=3&clientid=7&useless=x"));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->direct, 3);
  EXPECT_EQ(in->step, 5);
  EXPECT_EQ(in->channelno, 1) << "257 keeps its low 8 bits";
  EXPECT_EQ(in->clientid, 7u);
  EXPECT_STREQ(in->useless, "") << "cuPtz carries no useless";
}

TEST(ControlServiceOps, CuPtzResponseOptionalClientnameAndLevel) {
  const std::string full = response("cuPtz", xmlBody(el("clientname", "alice") + el("level", "2") + el("useless", "")));
  CCuPtzResponse out;
  std::strcpy(out.clientname, "alice");
  out.level = 2;
  EXPECT_EQ(encoded(out), full);

  CCuPtzResponse onlyUseless;
  // The 9 is set beforehand so that an absent level can be told from one read as 0: the decode
  // succeeds and the 9 is still there.
  onlyUseless.level = 9;
  EXPECT_GT(decodeInto(onlyUseless, response("cuPtz", xmlBody(el("useless", "ok")))), 0);
  EXPECT_EQ(onlyUseless.level, 9);
  CCuPtzResponse none;
  // Here useless is the one element the reply can't do without. Level alone gives -1, although an
  // empty useless would have been enough.
  EXPECT_EQ(decodeInto(none, response("cuPtz", xmlBody(el("level", "1")))), -1);
}

TEST(ControlServiceOps, CuAlarmFromThePlatform) {
  // The message text contains blanks and goes over the wire unescaped. Encoding the decoded object
  // at the end must give the same bytes again, which also fixes the order of the pairs.
  const char body[] =
      "type=1&status=1&channelno=2&alarmLevel=3&alarmTime=1700000000&devtype=4&id=dev1&message=motion on 2";
  auto in = made<CCuAlarmRequest>(request("cuAlarm", body));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->operation, kOpCuAlarm);
  EXPECT_EQ(in->type, 1);
  EXPECT_EQ(in->status, 1);
  EXPECT_EQ(in->channelno, 2);
  EXPECT_EQ(in->alarmLevel, 3u);
  EXPECT_EQ(in->alarmTime, 1700000000u);
  EXPECT_EQ(in->devtype, 4u);
  EXPECT_STREQ(in->id, "dev1");
  EXPECT_STREQ(in->message, "motion on 2");
  EXPECT_EQ(encoded(*in), request("cuAlarm", body));
}

TEST(ControlServiceOps, DeviceStatusOperations) {
  CCuGetDeviceStatusRequest get;
  get.type = 2;
  std::strcpy(get.id, "dev1");
  EXPECT_EQ(encoded(get), request("cuGetDeviceStatus", "type=2&id=dev1"));

  CCuGetDeviceStatusResponse status;
  // The status is read as a number and then narrowed: 300 - 256 = 44. The decode still reports
  // success, so a caller gets no sign that the value was too large.
  EXPECT_GT(decodeInto(status, response("cuGetDeviceStatus", xmlBody(el("status", "300")))), 0);
  EXPECT_EQ(status.status, 44) << "300 keeps its low 8 bits";

  CCuDeviceStatusRequest report;
  report.status = 1;
  std::strcpy(report.id, "dev1");
  EXPECT_EQ(encoded(report), request("cuDeviceStatus", "status=1&id=dev1"));
}

// The dmsAddClient response as the control service writes it, with every element.
std::string dmsAddClientBody(const std::string& skip = "", const std::string& ip = "10.0.0.1") {
  // The order of this table is the order in which the response class writes its elements. The
  // golden test compares whole messages, so entries can't be rearranged freely.
  const std::pair<const char*, std::string> elements[] = {
      {"ip", ip},        {"devip", "10.0.0.2"}, {"port", "9001"},   {"prot", "1"},
      {"session", "33"}, {"devport", "9002"},   {"clientid", "41"}, {"token", "42"},
  };
  std::string out;
  for (const auto& [name, value] : elements)
    if (skip.find(std::string(",") + name + ",") == std::string::npos) out += el(name, value);
  return xmlBody(out);
}

TEST(ControlServiceOps, DmsAddClientResponseGoldenBothWays) {
  const std::string bytes = response("dmsAddClient", dmsAddClientBody());
  CDmsAddClientResponse out;
  std::strcpy(out.ip, "10.0.0.1");
  std::strcpy(out.devip, "10.0.0.2");
  out.port = 9001;
  out.prot = 1;
  out.session = 33;
  out.devport = 9002;
  out.clientid = 41;
  out.token = 42;
  EXPECT_EQ(encoded(out), bytes);

  auto in = made<CDmsAddClientResponse>(bytes);
  ASSERT_TRUE(in);
  EXPECT_STREQ(in->ip, "10.0.0.1");
  EXPECT_STREQ(in->devip, "10.0.0.2");
  EXPECT_EQ(in->port, 9001);
  EXPECT_EQ(in->devport, 9002);
  EXPECT_EQ(in->session, 33u);
  EXPECT_EQ(in->clientid, 41u);
  EXPECT_EQ(in->token, 42u);
  // The two flags are results of decoding: the object encoded above never set them and was still
  // written with both elements.
  EXPECT_TRUE(in->clientidPresent);
  EXPECT_TRUE(in->tokenPresent);
}

// The agent copies clientid and token from this response. An element the peer left out (or
// left empty) is reported absent and leaves the field as it was, never a 0 in its place.
TEST(ControlServiceOps, DmsAddClientResponseReportsAbsentClientidAndToken) {
  struct Case {
    const char* what;
    std::string body;
    int32_t result;  // > 0 success, else the decode's result
    bool clientidPresent;
    bool tokenPresent;
    uint32_t clientid;
    uint32_t token;
  };
  // This body is put together by hand because it needs a self-closing clientid element. It is
  // there but has no value, and the token behind it must still be read.
  const std::string emptyClientid =
      xmlBody(el("ip", "a") + el("devip", "b") + el("port", "1") + el("prot", "1") + el("session", "2") +
              el("devport", "3") + "    <clientid />\n" + el("token", "42"));
  // The last two numbers in a row are what the fields hold afterwards: 41 and 42 come from the
  // body, 500 and 600 are the values set before the decode. In the "prot missing" row both
  // elements are in the body, yet the failed decode neither sets a flag nor touches a field.
  const Case cases[] = {
      {"both there", dmsAddClientBody(), 1, true, true, 41, 42},
      {"neither", dmsAddClientBody(",clientid,token,"), 1, false, false, 500, 600},
      {"token only", dmsAddClientBody(",clientid,"), 1, false, true, 500, 42},
      {"clientid only", dmsAddClientBody(",token,"), 1, true, false, 41, 600},
      {"clientid empty", emptyClientid, 1, false, true, 500, 42},
      {"prot missing", dmsAddClientBody(",prot,"), -1, false, false, 500, 600},
  };
  for (const Case& c : cases) {
    CDmsAddClientResponse m;
    m.clientid = 500;  // what the caller held before
    m.token = 600;
    const int32_t r = decodeInto(m, response("dmsAddClient", c.body));
    if (c.result > 0) {
      EXPECT_GT(r, 0) << c.what;
    } else {
      EXPECT_EQ(r, c.result) << c.what;
    }
    EXPECT_EQ(m.clientidPresent, c.clientidPresent) << c.what;
    EXPECT_EQ(m.tokenPresent, c.tokenPresent) << c.what;
    EXPECT_EQ(m.clientid, c.clientid) << c.what;
    EXPECT_EQ(m.token, c.token) << c.what;
  }

  // From a fresh object (as the stream factory makes it) the absent fields read 0, and the
  // flags are what tells the caller not to take them.
  auto fresh = made<CDmsAddClientResponse>(response("dmsAddClient", dmsAddClientBody(",clientid,token,")));
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->clientidPresent);
  EXPECT_FALSE(fresh->tokenPresent);
}

TEST(ControlServiceOps, DmsAddClientResponseCutsALongIp) {
  // 25 nines go in and 19 are kept. The long value is shortened and the rest of the response still
  // decodes, so it is no reason to reject the message.
  auto in = made<CDmsAddClientResponse>(response("dmsAddClient", dmsAddClientBody("", std::string(25, '9'))));
  ASSERT_TRUE(in);
  EXPECT_EQ(std::string(in->ip), std::string(19, '9'));
}

TEST(ControlServiceOps, DmsAddClientResponseMissingRequiredElementBecomesInvalidOperation) {
  int32_t consumed = 0;
  // Decoding this body directly gives -1, as the table test above shows. The factory sees that all
  // the bytes have arrived, so it returns an invalidOperation message and consumes everything. The
  // sequence from the envelope survives, which lets a caller match the reply to its request.
  const std::string bytes = response("dmsAddClient", dmsAddClientBody(",prot,"));
  std::unique_ptr<CCmdMessage> m(createPDUFromStream(bytes.c_str(), static_cast<int32_t>(bytes.size()), consumed));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->operation, kOpInvalidOperation);
  EXPECT_EQ(m->sequence, 2u);
  EXPECT_EQ(consumed, static_cast<int32_t>(bytes.size()));
}

TEST(ControlServiceOps, CuConnectToDMSResponseSession) {
  CCuConnectToDMSResponse out;
  out.session = 88;
  const std::string bytes = response("cuConnectToDMS", xmlBody(el("session", "88")));
  EXPECT_EQ(encoded(out), bytes);
  auto in = made<CCuConnectToDMSResponse>(bytes);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->session, 88u);
  EXPECT_TRUE(in->sessionPresent);

  // An empty session and a missing one are different cases. The empty element decodes with
  // success, leaves the flag false and keeps the earlier 5. Without the element the decode returns
  // -1.
  CCuConnectToDMSResponse empty;
  empty.session = 5;
  EXPECT_GT(decodeInto(empty, response("cuConnectToDMS", xmlBody("    <session></session>\n"))), 0);
  EXPECT_FALSE(empty.sessionPresent);
  EXPECT_EQ(empty.session, 5u);

  CCuConnectToDMSResponse missing;
  EXPECT_EQ(decodeInto(missing, response("cuConnectToDMS", xmlBody(el("useless", "")))), -1);
  EXPECT_FALSE(missing.sessionPresent);
}

TEST(ControlServiceOps, RequestStillArrivingFailsWithMinusOne) {
  std::string bytes = request("cuPtz", "direct=3&step=5&clientid=7&channelno=1&id=dev1");
  // The last four bytes are "dev1", so the body now ends in "id=". That would still read as valid
  // pairs; only the announced length shows that bytes are missing. The factory must return no
  // message and -1 instead of one with an empty id.
  bytes.resize(bytes.size() - 4);
  int32_t consumed = 0;
  std::unique_ptr<CCmdMessage> m(createPDUFromStream(bytes.c_str(), static_cast<int32_t>(bytes.size()), consumed));
  EXPECT_FALSE(m);
  EXPECT_EQ(consumed, -1);
}

// Holds copies of the values the test checks, so nothing has to look at a message after its
// callback has returned.
struct Delivered {
  int32_t operation;
  uint32_t sequence;
  bool addClient;
  uint32_t clientid;
};

class CollectingSink : public MessageStreamSink<CCmdMessage> {
 public:
  void onMessage(int32_t, int32_t, CCmdMessage* m) override {
    // The cast gives null for any other class, an invalidOperation included. The entry then gets
    // addClient false and clientid 0.
    auto* add = dynamic_cast<CDmsAddClientResponse*>(m);
    delivered.push_back({m->operation, m->sequence, add != nullptr, add ? add->clientid : 0});
  }
  void onMessageWithBody(int32_t, int32_t, CCmdMessage*, std::span<const uint8_t>) override { ++withBody; }
  void onError(int32_t, int32_t, int32_t code) override { errors.push_back(code); }

  std::vector<Delivered> delivered;
  std::vector<int32_t> errors;
  int withBody = 0;
};

TEST(ControlServiceOps, BadCuPtzResponseDoesNotStallTheNextOnOneFramer) {
  // The framer is given the sink's address. Declared first, the sink is destroyed last and
  // outlives it.
  CollectingSink sink;
  MessageStreamFramer<CCmdMessage> framer(1, 2, &sink, [](const char* bytes, int32_t length, int32_t& consumed) {
    return createPDUFromStream(bytes, length, consumed);
  });
  // No useless element: the cuPtz response cannot decode, though all its bytes are there.
  std::string stream = response("cuPtz", xmlBody(el("clientname", "x")));
  std::string good = response("dmsAddClient", dmsAddClientBody());
  // Both responses come with sequence 2 in the envelope. The second one is changed to 3 so the
  // deliveries can be told apart; the replacement has the same length and sits in the head, so the
  // body length stays right.
  const std::string marker = "sequence=2";
  good.replace(good.find(marker), marker.size(), "sequence=3");
  stream += good;
  // Pieces of 50 bytes are shorter than either message, so the framer has to gather each one over
  // several calls. The final substr simply returns what is left.
  for (size_t at = 0; at < stream.size(); at += 50) {
    const std::string chunk = stream.substr(at, 50);
    framer.feed(chunk.data(), static_cast<int32_t>(chunk.size()));
  }
  // The undecodable reply counts as a delivery too: it arrives as invalidOperation, and the good
  // message follows it. An empty buffer at the end shows that the bytes of both were used up.
  ASSERT_EQ(sink.delivered.size(), 2u);
  EXPECT_EQ(sink.delivered[0].operation, kOpInvalidOperation);
  EXPECT_EQ(sink.delivered[0].sequence, 2u);
  EXPECT_TRUE(sink.delivered[1].addClient);
  EXPECT_EQ(sink.delivered[1].operation, kOpDmsAddClient);
  EXPECT_EQ(sink.delivered[1].sequence, 3u);
  EXPECT_EQ(sink.delivered[1].clientid, 41u);
  EXPECT_EQ(framer.buffered(), 0);
}

}  // namespace
}  // namespace rv
