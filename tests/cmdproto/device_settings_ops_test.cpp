// Operations 80..92 byte for byte: device settings, timed playback, stored data, grant cancel
// and matrix.
#include "cmdproto/ops/device_settings_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "cmdproto/create_pdu_from_stream.h"
#include "cmdproto/ops/control_service_ops.h"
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

TEST(DeviceSettingsOps, DevSetRequestsGoldenBothWays) {
  const char body[] = "clientid=3&channelno=1&stream=0&size=2&quality=4&rate=25&cameraid=d1$1&devid=d1";
  CCuDevSetRequest cu;
  CDevSetRequest plain;
  // Both classes take their fields from CDevSetBodyRequest, so one loop through the base fills
  // them alike. The two encodings then differ only in the operation name, "cuDevSet" or "DevSet".
  for (CDevSetBodyRequest* m : {static_cast<CDevSetBodyRequest*>(&cu), static_cast<CDevSetBodyRequest*>(&plain)}) {
    m->clientid = 3;
    m->channelno = 1;
    m->stream = 0;
    m->size = 2;
    m->quality = 4;
    m->rate = 25;
    std::strcpy(m->cameraid, "d1$1");
    std::strcpy(m->devid, "d1");
  }
  EXPECT_EQ(encoded(cu), request("cuDevSet", body));
  EXPECT_EQ(encoded(plain), request("DevSet", body));
  auto in = made<CDevSetRequest>(request("DevSet", body));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->rate, 25);
  EXPECT_STREQ(in->cameraid, "d1$1");
}

TEST(DeviceSettingsOps, QueryDevSettingGoldenAndSharedResponse) {
  CQueryDevSettingRequest m;
  m.clientid = 3;
  m.channelno = 1;
  std::strcpy(m.cameraid, "d1$1");
  std::strcpy(m.devid, "d1");
  EXPECT_EQ(encoded(m), request("queryDevSetting", "clientid=3&channelno=1&cameraid=d1$1&devid=d1"));
  auto reply = made<CCuQueryDevSettingResponse>(response(
      "cuQueryDevSetting", xmlBody(el("rate", "300") + el("quality", "2") + el("size", "3") + el("stream", "1"))));
  ASSERT_TRUE(reply);
  // The rate is narrowed to 8 bits: 300 - 256 = 44. The operation check makes sure the reply kept
  // its cu name.
  EXPECT_EQ(reply->rate, 44);
  EXPECT_EQ(reply->operation, kOpCuQueryDevSetting);
}

TEST(DeviceSettingsOps, CuDevSetResponseOptionalElements) {
  CCuDevSetResponse onlyUseless;
  // Values set before the decode make an absent element visible: a body with only useless succeeds
  // and must leave both of them alone.
  std::strcpy(onlyUseless.clientname, "kept");
  onlyUseless.level = 9;
  EXPECT_GT(decodeInto(onlyUseless, response("cuDevSet", xmlBody(el("useless", "")))), 0);
  EXPECT_STREQ(onlyUseless.clientname, "kept");
  EXPECT_EQ(onlyUseless.level, 9);
  CCuDevSetResponse noUseless;
  // The reverse case: both optional elements are there, but without useless the decode returns -1.
  EXPECT_EQ(decodeInto(noUseless, response("cuDevSet", xmlBody(el("clientname", "c") + el("level", "1")))), -1);

  CCuDevSetResponse out;
  std::strcpy(out.clientname, "admin");
  out.level = 3;
  EXPECT_EQ(encoded(out),
            response("cuDevSet", xmlBody(el("clientname", "admin") + el("level", "3") + el("useless", ""))));
}

// Content-Length 200 with 50 bytes in: the device-setting replies wait, cuPtz's fails.
TEST(DeviceSettingsOps, DevSetResponsesWaitForTheirBody) {
  const std::string partial(50, ' ');
  CCuDevSetResponse cu;
  // The last argument announces 200 bytes while only 50 are sent. -2 means the body is still
  // incomplete, whereas the cuPtz reply answers the same shortage with -1. Code that looks at
  // these results has to accept either value.
  EXPECT_EQ(decodeInto(cu, response("cuDevSet", partial, "text/xml", 200)), -2);
  CDevSetResponse plain;
  EXPECT_EQ(decodeInto(plain, response("DevSet", partial, "text/xml", 200)), -2);
  CCuPtzResponse ptz;
  EXPECT_EQ(decodeInto(ptz, response("cuPtz", partial, "text/xml", 200)), -1);

  CDevSetResponse whole;
  EXPECT_GT(decodeInto(whole, response("DevSet", xmlBody(el("useless", "abcd")))), 0);
  EXPECT_STREQ(whole.useless, "abc");
  CDevSetResponse missing;
  // All the announced bytes are here and only the useless element is missing. That gives -1, not
  // -2, because more input could not help.
  EXPECT_EQ(decodeInto(missing, response("DevSet", xmlBody(el("other", "")))), -1);
}

TEST(DeviceSettingsOps, TimePlaybackRequestsPlaceToken) {
  CCuStartTimePlaybackRequest cu;
  cu.id = 1;
  cu.source = 2;
  std::strcpy(cu.cameraid, "c");
  cu.endtime = 4;
  cu.begintime = 3;
  // The end time is written before the begin time, whatever the order of the assignments. In
  // startTimePlayback the token goes between the two; the cu request has none.
  EXPECT_EQ(encoded(cu), request("cuStartTimePlayback", "id=1&source=2&cameraid=c&endtime=4&begintime=3"));

  CStartTimePlaybackRequest st;
  st.id = 1;
  st.source = 2;
  std::strcpy(st.cameraid, "c");
  st.endtime = 4;
  st.token = 5;
  st.begintime = 3;
  EXPECT_EQ(encoded(st), request("startTimePlayback", "id=1&source=2&cameraid=c&endtime=4&token=5&begintime=3"));
}

TEST(DeviceSettingsOps, StartTimePlaybackResponseReadOrder) {
  CStartTimePlaybackResponse out;
  out.session = 1;
  out.prot = 2;
  std::strcpy(out.url, "rtsp://p");
  out.token = 3;
  EXPECT_EQ(encoded(out), response("startTimePlayback", xmlBody(el("session", "1") + el("prot", "2") +
                                                                el("url", "rtsp://p") + el("token", "3"))));

  CStartTimePlaybackResponse noToken;
  // Token is optional in this reply. The body leaves it out, the decode succeeds and the 77 stays.
  noToken.token = 77;
  EXPECT_GT(decodeInto(noToken,
                       response("startTimePlayback", xmlBody(el("session", "1") + el("prot", "2") + el("url", "u")))),
            0);
  EXPECT_EQ(noToken.token, 77u);

  // A failed decode can leave the object partly filled. Url and prot are read before the missing
  // session is noticed, so they hold the new values, while the token 3 in the body is never
  // reached. After -1 a caller must not take the fields for untouched.
  CStartTimePlaybackResponse noSession;
  EXPECT_EQ(decodeInto(noSession,
                       response("startTimePlayback", xmlBody(el("prot", "2") + el("url", "u") + el("token", "3")))),
            -1);
  EXPECT_STREQ(noSession.url, "u");
  EXPECT_EQ(noSession.prot, 2);
  EXPECT_EQ(noSession.token, 0u) << "token is looked up after session";
}

TEST(DeviceSettingsOps, StoredDataAndMatrix) {
  // 300 characters go in and 255 are kept. The overlong name is cut without failing the request.
  auto load = made<CCuLoadDataRequest>(request("cuLoadData", "clientid=4&filename=" + std::string(300, 'f')));
  ASSERT_TRUE(load);
  EXPECT_EQ(load->clientid, 4u);
  EXPECT_EQ(std::string(load->filename), std::string(255, 'f'));

  // Opaque replies wait for a body below the size limit.
  CCuLoadDataResponse loaded;
  // 40 bytes are announced and 10 are there, so the reply asks for more with -2. The same object
  // is then used for a complete reply, where the result is the size of the whole message, head
  // included, and not just the 8 bytes of "raw data".
  EXPECT_EQ(decodeInto(loaded, response("cuLoadData", std::string(10, 'x'), "text/plain", 40)), -2);
  const std::string whole = response("cuLoadData", "raw data", "text/plain");
  EXPECT_EQ(decodeInto(loaded, whole), static_cast<int32_t>(whole.size()));

  CCuSaveDataRequest save;
  save.block1 = std::make_unique<uint8_t[]>(16);
  save.block1Size = 16;
  // The body is opaque data and not name=value pairs, so the message is put together by hand.
  // Content-Length 5 matches "hello" exactly; a larger number would make the factory wait.
  const std::string saved =
      "POST http://h:1/cuSaveData HTTP/1.1\r\nContent-Length: 5\r\n" + envelope("cuSaveData") + "\r\nhello";
  auto savedIn = made<CCuSaveDataRequest>(saved);
  ASSERT_TRUE(savedIn);

  CCuStopMatrixRequest cu;
  cu.clientid = 1;
  cu.session = 2;
  cu.matrixId = 3;
  EXPECT_EQ(encoded(cu), request("cuStopMatrix", "clientid=1&session=2&matrixId=3"));
  CStopMatrixRequest st;
  st.clientid = 1;
  st.session = 2;
  st.matrixId = 3;
  EXPECT_EQ(encoded(st), request("stopMatrix", "clientid=1&session=2&matrixId=3"));

  // A session element alone is enough for the startMatrix reply.
  auto started = made<CStartMatrixResponse>(response("startMatrix", xmlBody(el("session", "6"))));
  ASSERT_TRUE(started);
  EXPECT_EQ(started->session, 6u);
  CCuCancelGrantRequest cancel;
  cancel.session = 9;
  EXPECT_EQ(encoded(cancel), request("cuCancelGrant", "session=9"));
}

}  // namespace
}  // namespace rv
