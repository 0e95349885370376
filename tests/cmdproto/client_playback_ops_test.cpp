// Operations 40..53 byte for byte: client login and heartbeat, file and group queries in the
// URI, video requests, free-form messages, record queries and playback.
#include "cmdproto/ops/client_playback_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "cmdproto/create_pdu_from_stream.h"
#include "cmdproto/ops/media_service_ops.h"
#include "tests/cmdproto/ops_test_support.h"

namespace rv {
namespace {

using test::decodeInto;
using test::el;
using test::encoded;
using test::envelope;
using test::made;
using test::request;
using test::response;
using test::xmlBody;

// Builds the expected GET request by hand. Since it is compared byte for byte with encoder output,
// the header order matters: Content-Length, the optional Content-Type, then the envelope lines.
// `query` must bring its own `?`, which lets a test leave it out.
std::string getRequest(const char* operation, const std::string& query, const std::string& body,
                       bool contentType = true) {
  std::string head = "GET http://10.1.2.3:7000/" + std::string(operation) + query +
                     " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (contentType) head += "Content-Type: application/octet-stream\r\n";
  return head + envelope(operation) + "\r\n" + body;
}

// The three fields travel in the query string, while the body is the fixed text `useless=`. The
// same bytes are used in both directions, so writer and reader cannot drift apart unnoticed.
TEST(ClientPlaybackOps, CuGetFileCarriesItsFieldsInTheUri) {
  CCuGetFileRequest m;
  m.id = 3;
  m.type = 1;
  std::strcpy(m.filename, "a.dat");
  const std::string bytes = getRequest("cuGetFile", "?id=3&type=1&filename=a.dat", "useless=");
  EXPECT_EQ(encoded(m), bytes);
  auto in = made<CCuGetFileRequest>(bytes);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->id, 3u);
  EXPECT_EQ(in->type, 1u);
  EXPECT_STREQ(in->filename, "a.dat");

  // The body is not read: pairs there change nothing.
  auto bodyOnly = made<CCuGetFileRequest>(getRequest("cuGetFile", "?type=2", "id=9&filename=b"));
  ASSERT_TRUE(bodyOnly);
  // Keys missing from the query are no error: `id` stays 0 and `filename` stays empty, although
  // the body offers values for both.
  EXPECT_EQ(bodyOnly->id, 0u);
  EXPECT_EQ(bodyOnly->type, 2u);
  EXPECT_STREQ(bodyOnly->filename, "");
}

// Without a `?` the class's own decode fails with -1. The factory does not return null for the
// same bytes: it hands back a `CInvalidOperationRequest` and reports the full length as consumed,
// so a caller can step past the message.
TEST(ClientPlaybackOps, UriQueriesWithoutQuestionMarkDoNotDecode) {
  const std::string file = getRequest("cuGetFile", "", "useless=");
  CCuGetFileRequest direct;
  EXPECT_EQ(decodeInto(direct, file), -1);
  int32_t consumed = 0;
  std::unique_ptr<CCmdMessage> handedOn(createPDUFromStream(file.c_str(), static_cast<int32_t>(file.size()), consumed));
  ASSERT_TRUE(handedOn);
  EXPECT_TRUE(dynamic_cast<CInvalidOperationRequest*>(handedOn.get()));
  EXPECT_EQ(consumed, static_cast<int32_t>(file.size()));

  CCuGetUserGroupsRequest groups;
  EXPECT_EQ(decodeInto(groups, getRequest("cuGetUserGroups", "", "", false)), -1);
}

TEST(ClientPlaybackOps, CuGetFileRefusesUriItCannotCarry) {
  CCuGetFileRequest blank;
  // These cases call `encode()` directly, so they fill in the server address themselves.
  std::strcpy(blank.serverAddress, "10.1.2.3");
  std::strcpy(blank.filename, "a b.dat");
  EXPECT_EQ(blank.encode(), -1) << "a blank would end the request line's URI";

  // A reader keeps 255 characters of the request line "GET <uri> ..."; a URI reaching past
  // them would arrive cut, so it is refused.
  CCuGetFileRequest fits;
  std::strcpy(fits.serverAddress, "10.1.2.3");
  fits.serverPort = 7000;
  // The largest 32-bit value has ten digits, the longest either number can be, which leaves the
  // least room for the file name.
  fits.id = fits.type = 4294967295u;
  // Must match the start of the encoded request line exactly, since the lengths below are computed
  // from it. It is 74 characters long.
  const std::string prefix = "GET http://10.1.2.3:7000/cuGetFile?id=4294967295&type=4294967295&filename=";
  // Fills 255 - 74 = 181 characters, bringing the line up to the end of the URI to exactly 255. No
  // terminator is written, so this depends on the rest of the array still being zero.
  std::memset(fits.filename, 'f', 255 - prefix.size());
  ASSERT_EQ(fits.encode(), 0);
  auto in = made<CCuGetFileRequest>(std::string(fits.output()));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->id, 4294967295u);
  EXPECT_EQ(in->type, 4294967295u);
  EXPECT_STREQ(in->filename, fits.filename);
  // Overwrites the terminator at index 181, making the name 182 characters and the total 256. One
  // character past the limit is enough for a refusal.
  fits.filename[255 - prefix.size()] = 'f';
  EXPECT_EQ(fits.encode(), -1);
}

// With no body there is no Content-Type line either, while Content-Length: 0 is still written. The
// largest 32-bit id must come back unsigned.
TEST(ClientPlaybackOps, CuGetUserGroupsRequestHasNoBody) {
  CCuGetUserGroupsRequest m;
  m.id = 4294967295u;
  const std::string bytes = getRequest("cuGetUserGroups", "?id=4294967295", "", false);
  EXPECT_EQ(encoded(m), bytes);
  auto in = made<CCuGetUserGroupsRequest>(bytes);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->id, 4294967295u);
}

// Inserts `inner` untouched, so a caller comparing with encoder output must supply the newlines
// and indentation. Cases that are decoded but not compared can leave them out.
std::string groupsXml(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n    <groups>" + inner + "</groups>\n</body>\n";
}

TEST(ClientPlaybackOps, CuGetUserGroupsResponseGoldenBothWays) {
  CCuGetUserGroupsResponse m;
  m.groupCount = 2;
  m.groupid[0] = 7;
  m.groupid[1] = 4294967295u;
  const std::string bytes = response(
      "cuGetUserGroups", groupsXml("\n        <groupid>7</groupid>\n        <groupid>4294967295</groupid>\n    "));
  EXPECT_EQ(encoded(m), bytes);
  auto in = made<CCuGetUserGroupsResponse>(bytes);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->groupCount, 2u);
  EXPECT_EQ(in->groupid[1], 4294967295u);

  // Fills all 32 slots with ten-digit ids, the longest text a full list can produce, to show that
  // it fits the encoder and comes back whole.
  CCuGetUserGroupsResponse widest;
  widest.groupCount = CCuGetUserGroupsResponse::kMaxGroups;
  for (uint32_t& g : widest.groupid) g = 4294967295u;
  auto back = made<CCuGetUserGroupsResponse>(encoded(widest));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->groupCount, 32u);
  EXPECT_EQ(std::memcmp(back->groupid, widest.groupid, sizeof widest.groupid), 0);

  // An empty list is written as a self-closing `<groups />`, so `groupsXml("")`, which gives an
  // opening and a closing tag, cannot serve as the expected text.
  CCuGetUserGroupsResponse none;
  EXPECT_EQ(encoded(none), response("cuGetUserGroups",
                                    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n"
                                    "    <groups />\n</body>\n"));
  CCuGetUserGroupsResponse tooMany;
  // One above the limit: encoding fails, whereas a received list that is too long is cut to 32 in
  // the next test.
  tooMany.groupCount = 33;
  EXPECT_EQ(tooMany.encode(), -1);
}

TEST(ClientPlaybackOps, CuGetUserGroupsResponseCountsAtMost32) {
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "<groupid>" + std::to_string(100 + i) + "</groupid>";
  struct Case {
    const char* what;
    std::string body;
    uint32_t count;
    uint32_t last;
  };
  // The 40 ids run from 100 to 139. The first 32 are kept, so the last one stored is 100 + 31 =
  // 131, and the surplus does not fail the decode. A skipped `groupid` takes no slot: 5 and 6 end
  // up next to each other with a count of 2.
  const Case cases[] = {
      {"40 groups", groupsXml(forty), 32, 131},
      {"none", groupsXml(""), 0, 0},
      {"no groups element", xmlBody(el("other", "1")), 0, 0},
      {"a groupid without text is skipped", groupsXml("<groupid>5</groupid><groupid/><groupid>6</groupid>"), 2, 6},
      {"other elements between", groupsXml("<groupid>5</groupid><x>1</x><groupid>6</groupid>"), 2, 6},
  };
  for (const Case& c : cases) {
    CCuGetUserGroupsResponse m;
    // A leftover count that no row expects, so the rows with 0 show that decoding resets it.
    m.groupCount = 9;
    const std::string bytes = response("cuGetUserGroups", c.body);
    ASSERT_EQ(decodeInto(m, bytes), static_cast<int32_t>(bytes.size())) << c.what;
    EXPECT_EQ(m.groupCount, c.count) << c.what;
    // With a count of 0 the index `c.count - 1` would wrap round to 4294967295, far outside the
    // array.
    if (c.count) {
      EXPECT_EQ(m.groupid[c.count - 1], c.last) << c.what;
    }
  }
  CCuGetUserGroupsResponse noBody;
  // A body lacking `groups` counts as an empty list, but a document whose root is not `body` is an
  // error.
  EXPECT_EQ(decodeInto(noBody, response("cuGetUserGroups", "<?xml version=\"1.0\"?><other/>")), -1);
}

// Content-Length 100 with 60 bytes in: the group list waits, a login response fails.
TEST(ClientPlaybackOps, IncompleteBodies) {
  const std::string partial(60, ' ');
  CCuGetUserGroupsResponse groups;
  // -2 means that the message is incomplete and more bytes may finish it; -1 is a failure. The
  // login response gives -1 for the same shortfall, so callers cannot treat the two classes alike.
  EXPECT_EQ(decodeInto(groups, response("cuGetUserGroups", partial, "text/xml", 100)), -2);
  CCuLoginResponse login;
  EXPECT_EQ(decodeInto(login, response("cuLogin", partial, "text/xml", 100)), -1);
  CCuUploadMonitorPlayRequest upload;
  // Spelled out by hand, with 100 bytes announced and 60 present. The upload request waits in the
  // same way as the group list.
  const std::string raw = "POST http://h:1/cuUploadMonitorPlay HTTP/1.1\r\nContent-Length: 100\r\n" +
                          envelope("cuUploadMonitorPlay") + "\r\n" + partial;
  EXPECT_EQ(decodeInto(upload, raw), -2);
}

TEST(ClientPlaybackOps, CuLoginGoldenBothWays) {
  CCuLoginRequest req;
  req.id = 1;
  std::strcpy(req.username, "user");
  std::strcpy(req.password, "pw");
  EXPECT_EQ(encoded(req), request("cuLogin", "id=1&username=user&password=pw"));

  CCuLoginResponse m;
  std::strcpy(m.sessionkey, "k");
  m.time = 2;
  m.id = 3;
  m.expires = 4;
  std::strcpy(m.addr, "10.0.0.1");
  const std::string bytes = response("cuLogin", xmlBody(el("sessionkey", "k") + el("time", "2") + el("id", "3") +
                                                        el("expires", "4") + el("addr", "10.0.0.1")));
  EXPECT_EQ(encoded(m), bytes);
  // `addr` is the last element, so the fields before it are already stored when its absence turns
  // the result into -1.
  CCuLoginResponse noAddr;
  EXPECT_EQ(decodeInto(noAddr, response("cuLogin", xmlBody(el("sessionkey", "k") + el("time", "2") + el("id", "3") +
                                                           el("expires", "4")))),
            -1);
  EXPECT_STREQ(noAddr.sessionkey, "k");
  EXPECT_EQ(noAddr.expires, 4u);
}

// This class has a `unit` of its own that hides the envelope's. The body carries 5 and the
// envelope 7, so a mix-up in either direction would change one of the two values checked after
// decoding.
TEST(ClientPlaybackOps, CuHeartbeatUnitIsTheBodys) {
  CCuHeartbeatResponse m;
  m.unit = 5;
  m.time = 6;
  m.expires = 7;
  const std::string bytes = encoded(m);  // stamps the envelope's unit 7 (OP_CLIENT)
  EXPECT_EQ(bytes, response("cuHeartbeat", xmlBody(el("unit", "5") + el("time", "6") + el("expires", "7"))));
  auto in = made<CCuHeartbeatResponse>(bytes);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->unit, 5u);
  // The qualified name is needed to reach the base member behind the derived one.
  EXPECT_EQ(in->CCmdMessage::unit, 7);

  CCuHeartbeatRequest req;
  req.id = 1;
  req.expires = 60;
  EXPECT_EQ(encoded(req), request("cuHeartbeat", "id=1&expires=60"));
}

// An empty `msg1` is left out together with its key. The second `encode()` on the same object must
// give a complete new message, with nothing left over from the first.
TEST(ClientPlaybackOps, CuRequestVideoRequestWritesMsg1OnlyWhenSet) {
  CCuRequestVideoRequest m;
  std::strcpy(m.cameraid, "d1$1");
  m.type = 1;
  m.streamtype = 2;
  EXPECT_EQ(encoded(m), request("cuRequestVideo", "cameraid=d1$1&type=1&streamtype=2"));
  std::strcpy(m.msg1, "hi");
  const std::string bytes = encoded(m);
  EXPECT_EQ(bytes, request("cuRequestVideo", "cameraid=d1$1&type=1&streamtype=2&msg1=hi"));
  auto in = made<CCuRequestVideoRequest>(bytes);
  ASSERT_TRUE(in);
  EXPECT_STREQ(in->msg1, "hi");
}

TEST(ClientPlaybackOps, CuRequestVideoResponseGoldenAndNarrowIp) {
  CCuRequestVideoResponse m;
  std::strcpy(m.ip, "10.0.0.1");
  m.port = 40000;
  m.rate = 25;
  m.type = 2;
  m.stum = 1;
  m.protocol = 3;
  m.stumport = 3478;
  m.model = 4;
  m.manufacturer = 5;
  m.session = 6;
  m.token = 7;
  std::strcpy(m.url, "rtsp://v");
  std::strcpy(m.username, "u");
  std::strcpy(m.password, "p");
  EXPECT_EQ(encoded(m),
            response("cuRequestVideo",
                     xmlBody(el("ip", "10.0.0.1") + el("port", "40000") + el("rate", "25") + el("type", "2") +
                             el("stum", "1") + el("protocol", "3") + el("stumport", "3478") + el("model", "4") +
                             el("manufacturer", "5") + el("session", "6") + el("token", "7") + el("url", "rtsp://v") +
                             el("username", "u") + el("password", "p"))));

  // Eighteen characters for a field that keeps 15, the length of the longest dotted IPv4 address.
  // The other elements are all supplied, so the overlong `ip` is the one unusual thing in the
  // body.
  std::string elements = el("ip", std::string(18, '1'));
  for (const char* name : {"port", "rate", "type", "stum", "protocol", "stumport", "model", "manufacturer", "session",
                           "token", "url", "username", "password"})
    elements += el(name, "1");
  CCuRequestVideoResponse in;
  // Cutting the address is not an error: the decode still returns a positive byte count.
  EXPECT_GT(decodeInto(in, response("cuRequestVideo", xmlBody(elements))), 0);
  EXPECT_EQ(std::string(in.ip), std::string(15, '1'));
}

// Pins the order in which pairs are written, which is not always the order one would expect:
// `msg2` comes before `msg1`, and `newpassword` before `oldpassword`.
TEST(ClientPlaybackOps, RequestPairOrders) {
  CCuFunMessageRequest fun;
  // 40000 is above 32767, so it would come back negative if `code` were handled as a signed 16-bit
  // number.
  fun.code = 40000;
  fun.fromtype = 1;
  fun.totype = 2;
  fun.param1 = 3;
  fun.param2 = 4;
  std::strcpy(fun.msg1, "one");
  // The value contains `=`, so a pair has to be split at its first `=` and the rest kept as text.
  std::strcpy(fun.msg2, "a=b");
  const std::string funBytes = encoded(fun);
  EXPECT_EQ(funBytes, request("cuFunMessage", "code=40000&fromtype=1&totype=2&param1=3&param2=4&msg2=a=b&msg1=one"));
  auto funIn = made<CCuFunMessageRequest>(funBytes);
  ASSERT_TRUE(funIn);
  EXPECT_EQ(funIn->code, 40000);
  EXPECT_STREQ(funIn->msg2, "a=b");

  CCuChangePasswordRequest pw;
  pw.unitId = 9;
  std::strcpy(pw.oldpassword, "old");
  std::strcpy(pw.newpassword, "new");
  EXPECT_EQ(encoded(pw), request("cuChangePassword", "unitId=9&newpassword=new&oldpassword=old"));

  CCuQueryRecordRequest q;
  q.id = 1;
  q.begintime = 2;
  q.endtime = 3;
  std::strcpy(q.cameraid, "c");
  q.source = 255;
  q.type = 4;
  std::strcpy(q.cardinfo, "card");
  EXPECT_EQ(encoded(q),
            request("cuQueryRecord", "id=1&begintime=2&endtime=3&cameraid=c&source=255&type=4&cardinfo=card"));
  // Both numbers are too big for their 8-bit fields and keep the low byte: 300 - 256 = 44 and 257
  // - 256 = 1. The pairs left out do not stop the decode.
  auto qIn = made<CCuQueryRecordRequest>(request("cuQueryRecord", "source=300&type=257"));
  ASSERT_TRUE(qIn);
  EXPECT_EQ(qIn->source, 44);
  EXPECT_EQ(qIn->type, 1);

  CCuStartPlayBackRequest play;
  play.id = 1;
  play.source = 2;
  play.ssId = 3;
  play.handle = 4;
  std::strcpy(play.diskid, "d");
  std::strcpy(play.cameraid, "c");
  std::strcpy(play.filename, "f");
  EXPECT_EQ(encoded(play), request("cuStartPlayBack", "id=1&source=2&ssId=3&handle=4&diskid=d&cameraid=c&filename=f"));

  CCuSessPrepareRequest prep;
  prep.id = 5;
  std::strcpy(prep.username, "u");
  EXPECT_EQ(encoded(prep), request("cuSessPrepare", "id=5&username=u"));
}

TEST(ClientPlaybackOps, SharedClassesOfClientOperations) {
  CCuLogoutRequest logout;
  logout.id = 3;
  EXPECT_EQ(encoded(logout), request("cuLogout", "id=3"));
  // `useless` is not set and is written anyway as an empty pair, unlike `msg1` in the video
  // request.
  CCuStopVideoRequest stop;
  stop.session = 8;
  EXPECT_EQ(encoded(stop), request("cuStopVideo", "session=8&useless="));
  auto prep = made<CCuSessPrepareResponse>(response("cuSessPrepare", xmlBody(el("session", "12"))));
  ASSERT_TRUE(prep);
  EXPECT_EQ(prep->session, 12u);
  auto play = made<CCuStartPlayBackResponse>(
      response("cuStartPlayBack", xmlBody(el("session", "1") + el("prot", "2") + el("url", "u") + el("token", "3"))));
  ASSERT_TRUE(play);
  EXPECT_EQ(play->token, 3u);
}

}  // namespace
}  // namespace rv
