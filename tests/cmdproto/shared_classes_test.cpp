// The shared bodies: what differs from the plain rules, on the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cmdproto/operation_table.h"
#include "cmdproto/shared_requests.h"
#include "cmdproto/shared_responses.h"

namespace rv {
namespace {

std::string bodyOf(CCmdMessage& m) {
  EXPECT_EQ(m.encode(), 0);
  const std::string_view out = m.output();
  const size_t head = out.find("\r\n\r\n");
  return std::string(out.substr(head + 4));
}

std::string xmlResponse(const std::string& body, int32_t contentLength = -1) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " +
         std::to_string(contentLength < 0 ? static_cast<int32_t>(body.size()) : contentLength) +
         "\r\nCFL_Asynch:operation=cuPtz&sequence=1\r\n\r\n" + body;
}

int32_t decodeInto(CCmdMessage& m, const std::string& bytes) {
  return m.decode(bytes.c_str(), static_cast<int32_t>(bytes.size()));
}

TEST(SharedClasses, GrantWithoutChannelsWritesEachListAsZero) {
  CGrantRequest m(kOpDmsGrantClient);
  std::strcpy(m.id, "dev");
  m.clientid = 7;
  m.level = 1;
  m.ptzRight = 1;
  EXPECT_EQ(bodyOf(m),
            "id=dev&reserved=0&diskspace=0&diskfailed=0&clientid=7&level=1&ptzRight=1&ptzChannel=0&configRight=0"
            "&configChannel=0&alarmRight=0&alarmChannel=0&statusRight=0&videoRight=0&videoChannel=0");
}

TEST(SharedClasses, MatrixOutputFlagsTravelAsBits) {
  CMatrixOutputRequest m(kOpCuCloseMatrix);
  m.clientid = 1;
  m.output[0] = 1;
  m.output[2] = 1;
  m.matrixId = 3;
  EXPECT_EQ(bodyOf(m), "clientid=1&output=5&matrixId=3");
}

TEST(SharedClasses, SingleNumberBodies) {
  CIdRequest id(kOpDeleteDvr);
  id.id = 9;
  EXPECT_EQ(bodyOf(id), "id=9");
  CSessionOnlyRequest session(kOpStopPlayback);
  session.session = 4;
  EXPECT_EQ(bodyOf(session), "session=4");
  CTalkSessionRequest talk(kOpStopTalk);
  std::strcpy(talk.cameraid, "c$1");
  talk.session = 2;
  EXPECT_EQ(bodyOf(talk), "cameraid=c$1&session=2");
}

TEST(SharedClasses, PtzControlNeedsOnlyUseless) {
  CPtzControlResponse m(kOpCuPtz);
  std::strcpy(m.clientname, "keep");
  m.level = 9;
  ASSERT_GT(decodeInto(m, xmlResponse("<body><useless>ok</useless></body>")), 0);
  EXPECT_STREQ(m.clientname, "keep");
  EXPECT_EQ(m.level, 9);
  EXPECT_STREQ(m.useless, "ok");
  EXPECT_EQ(decodeInto(m, xmlResponse("<body><clientname>a</clientname><level>1</level></body>")), -1);
}

TEST(SharedClasses, PlaybackReadsInItsOwnOrder) {
  CPlaybackResponse out(kOpCuStartPlayBack);
  std::strcpy(out.url, "rtsp://x");
  out.session = 1;
  out.prot = 2;
  out.token = 3;
  EXPECT_EQ(bodyOf(out),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n    <session>1</session>\n    <prot>2</prot>\n"
            "    <url>rtsp://x</url>\n    <token>3</token>\n</body>\n");
  CPlaybackResponse in(kOpCuStartPlayBack);
  EXPECT_EQ(decodeInto(in, xmlResponse("<body><token>3</token><url>u</url><prot>2</prot></body>")), -1);
  EXPECT_EQ(in.token, 3u) << "read before the missing session";
  EXPECT_STREQ(in.url, "u");
  EXPECT_EQ(in.prot, 2);
}

TEST(SharedClasses, NarrowNumbersKeepTheirLowBits) {
  CDevSettingResponse m(kOpCuQueryDevSetting);
  ASSERT_GT(decodeInto(m, xmlResponse("<body><rate>300</rate><quality>1</quality><size>65541</size>"
                                      "<stream>2</stream></body>")),
            0);
  EXPECT_EQ(m.rate, 44);
  EXPECT_EQ(m.size, 5);
}

TEST(SharedClasses, ElementWithoutTextLeavesItsField) {
  CSessionResponse m(kOpCuConnectToDMS);
  m.session = 77;
  ASSERT_GT(decodeInto(m, xmlResponse("<body><session/></body>")), 0);
  EXPECT_EQ(m.session, 77u);
  EXPECT_EQ(decodeInto(m, xmlResponse("<other><session>1</session></other>")), -1);
}

TEST(SharedClasses, RawBodiesWaitBelowTheCapacityOnly) {
  CRawResponse m(kOpCuQueryRecord);
  EXPECT_EQ(decodeInto(m, xmlResponse(std::string(60, 'r'), 100)), -2);
  const std::string big = xmlResponse(std::string(9000, 'r'), 20000);
  const int32_t consumed = decodeInto(m, big);
  EXPECT_EQ(consumed, static_cast<int32_t>(big.size() - 9000 + 8192)) << "taken as far as the capacity";
  EXPECT_EQ(m.getBodyLength(), 8192);
}

TEST(SharedClasses, RawRequestSerializesWhatTheCallerFilled) {
  CRawMatrixRequest m(kOpCuStartMatrix);
  ASSERT_TRUE(m.setRequestUri("http://h:1/cuStartMatrix"));
  ASSERT_TRUE(m.setBody(std::string_view("\x01\x00\x02", 3)));
  ASSERT_EQ(m.encode(), 0);
  const std::string_view out = m.output();
  EXPECT_EQ(out.substr(0, 40), "POST http://h:1/cuStartMatrix HTTP/1.1\r\n");
  EXPECT_EQ(out.substr(out.size() - 3), std::string_view("\x01\x00\x02", 3));
}

TEST(SharedClasses, FormRequestBodyStillArrivingFails) {
  CSetConfigRequest m(kOpSetMTSConfig);
  const std::string bytes = "POST http://h:1/setMTSConfig HTTP/1.1\r\nContent-Length: 30\r\n\r\nconfigtype=3&useless=";
  EXPECT_EQ(decodeInto(m, bytes), -1);
}

}  // namespace
}  // namespace rv
