// Operations 108..115 byte for byte: alarm update and query, domain playback, record-file
// notices with their 64-bit record id, auto-registered cameras and control output.
#include "cmdproto/ops/alarm_record_ops.h"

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
using test::made;
using test::request;
using test::response;
using test::xmlBody;

// Checks the alarm and record operations by encoding filled messages and comparing the bytes with
// hand-written texts, then decoding such texts back into messages. Requests carry key=value pairs
// joined by "&", responses carry XML elements, and the expected text fixes the order of the
// fields. A decode that succeeds returns a positive byte count, and one that lacks a required
// element returns -1. Limits are probed with values just too large or too long, which shows where
// a field is narrowed, cut or kept whole.
std::string recordFileNotifyBody(const std::string& recordDBID) {
  return "isPreSSRecord=1&recordDBID=" + recordDBID +
         "&planId=2&cameraid=c&rectype=3&recmode=4&begintime=5&endtime=6&handle=7&filename=f&ssId=8&diskid=d"
         "&fileLength=9&alarmTime=10";
}

// These values must match recordFileNotifyBody() field for field, since the tests compare the
// encoding of one with the text of the other. Only the record id varies between the cases.
void fillRecordFileNotify(CFunRecordFileNotifyRequest& m, int64_t recordDBID) {
  m.isPreSSRecord = 1;
  m.recordDBID = recordDBID;
  m.planId = 2;
  std::strcpy(m.cameraid, "c");
  m.rectype = 3;
  m.recmode = 4;
  m.begintime = 5;
  m.endtime = 6;
  m.handle = 7;
  std::strcpy(m.filename, "f");
  m.ssId = 8;
  std::strcpy(m.diskid, "d");
  m.fileLength = 9;
  m.alarmTime = 10;
}

TEST(AlarmRecordOps, RecordDBIDKeepsAll64Bits) {
  struct Case {
    int64_t value;
    const char* text;
  };
  // The values break if any step narrows the id to 32 bits: 2^32 would become 0, and both extremes
  // would lose their upper half. The negative ones check that the sign survives an unsigned
  // reading: -2 wraps to 2^64 - 2, which is -2 again as a signed 64-bit number.
  const Case cases[] = {
      {int64_t{1} << 32, "4294967296"},
      {INT64_MIN, "-9223372036854775808"},
      {-2, "-2"},
      {INT64_MAX, "9223372036854775807"},
  };
  for (const Case& c : cases) {
    CFunRecordFileNotifyRequest m;
    fillRecordFileNotify(m, c.value);
    const std::string bytes = encoded(m);
    EXPECT_EQ(bytes, request("funRecordFileNotify", recordFileNotifyBody(c.text))) << c.text;
    auto in = made<CFunRecordFileNotifyRequest>(bytes);
    ASSERT_TRUE(in) << c.text;
    EXPECT_EQ(in->recordDBID, c.value) << c.text;
    // Encoding the decoded message again also covers the other fields, which are not compared one
    // by one.
    EXPECT_EQ(encoded(*in), bytes) << c.text;
  }
  // Past 2^64 the unsigned reading saturates; a blank and a sign before the digits are taken.
  auto big = made<CFunRecordFileNotifyRequest>(request("funRecordFileNotify", "recordDBID=99999999999999999999"));
  ASSERT_TRUE(big);
  // The saturated value is 2^64 - 1, all bits set, which is -1 once stored in the signed id.
  EXPECT_EQ(big->recordDBID, -1);
  auto plus = made<CFunRecordFileNotifyRequest>(request("funRecordFileNotify", "recordDBID=+12x"));
  ASSERT_TRUE(plus);
  // Reading stops at the first character that is not a digit, so the "x" is dropped and the id is
  // not refused.
  EXPECT_EQ(plus->recordDBID, 12);
}

// The limit applies to the text before it is converted, so leading zeros use it up. Were the 64th
// character kept, the id would read 7.
TEST(AlarmRecordOps, RecordDBIDKeepsAtMost63Characters) {
  // 63 characters of zeros followed by a digit: the digit lies beyond what is kept.
  auto in =
      made<CFunRecordFileNotifyRequest>(request("funRecordFileNotify", "recordDBID=" + std::string(63, '0') + "7"));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->recordDBID, 0);
}

// The message starts with id 55 to tell "set to zero" from "left alone": a missing id overwrites
// the old value with 0. The decode still succeeds and consumes the whole input.
TEST(AlarmRecordOps, RecordFileNotifyRequestWithoutRecordDBIDReadsZero) {
  CFunRecordFileNotifyRequest m;
  fillRecordFileNotify(m, 55);
  const std::string bytes = request("funRecordFileNotify", "isPreSSRecord=1&planId=2");
  EXPECT_EQ(decodeInto(m, bytes), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(m.recordDBID, 0);
  EXPECT_EQ(m.planId, 2u);
}

// The empty "useless" element is part of the format: it is written last, and a response without it
// is refused. The id is stored only once that element has been found, so the failed decode leaves
// 77 in place, although the input held a 4. The field isPreSSRecord is stored at once and already
// shows 3.
TEST(AlarmRecordOps, RecordFileNotifyResponseStoresIdOnlyWhenWhole) {
  CFunRecordFileNotifyResponse out;
  out.isPreSSRecord = 1;
  out.recordDBID = -5;
  const std::string bytes =
      response("funRecordFileNotify", xmlBody(el("isPreSSRecord", "1") + el("recordDBID", "-5") + el("useless", "")));
  EXPECT_EQ(encoded(out), bytes);
  auto in = made<CFunRecordFileNotifyResponse>(bytes);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->recordDBID, -5);

  CFunRecordFileNotifyResponse noUseless;
  noUseless.recordDBID = 77;
  EXPECT_EQ(
      decodeInto(noUseless, response("funRecordFileNotify", xmlBody(el("isPreSSRecord", "3") + el("recordDBID", "4")))),
      -1);
  EXPECT_EQ(noUseless.recordDBID, 77);
  EXPECT_EQ(noUseless.isPreSSRecord, 3u) << "fields read before the missing element keep their new values";
}

// The two responses look alike on the wire but differ in the width of level: the control output
// keeps 300, while the PTZ level keeps the low eight bits, 300 - 256 = 44.
TEST(AlarmRecordOps, ControlOutLevelIsAFullNumber) {
  auto out = made<CCuControlOutResponse>(response("cuControlOut", xmlBody(el("level", "300") + el("useless", ""))));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->level, 300u);
  auto ptz = made<CCuPtzResponse>(response("cuPtz", xmlBody(el("level", "300") + el("useless", ""))));
  ASSERT_TRUE(ptz);
  EXPECT_EQ(ptz->level, 44);

  CCuControlOutResponse noUseless;
  EXPECT_EQ(decodeInto(noUseless, response("cuControlOut", xmlBody(el("clientname", "c")))), -1);
  // This input has no level either and is still accepted, so it is the missing "useless" element
  // that fails the decode above. The name of 80 characters is cut to 63 without an error.
  CCuControlOutResponse cut;
  EXPECT_GT(
      decodeInto(cut, response("cuControlOut", xmlBody(el("clientname", std::string(80, 'n')) + el("useless", "")))),
      0);
  EXPECT_EQ(std::string(cut.clientname), std::string(63, 'n'));

  CCuControlOutRequest req;
  std::strcpy(req.id, "dev1");
  req.channelno = 2;
  req.clientid = 3;
  req.command = 4;
  EXPECT_EQ(encoded(req), request("cuControlOut", "id=dev1&channelno=2&clientid=3&command=4"));
}

TEST(AlarmRecordOps, AlarmRequests) {
  CCuAlarmUpdateRequest up;
  up.channelno = 1;
  std::strcpy(up.devid, "d");
  up.type = 2;
  up.status = 3;
  up.alarmLevel = 4;
  up.alarmTime = 5;
  up.userId = 6;
  std::strcpy(up.username, "u");
  up.confirmTime = 7;
  std::strcpy(up.message, "m");
  EXPECT_EQ(encoded(up), request("cuAlarmUpdate",
                                 "channelno=1&devid=d&type=2&status=3&alarmLevel=4&alarmTime=5&userId=6"
                                 "&username=u&confirmTime=7&message=m"));
  // One pair is enough for a request to decode, and an overlong message is cut to 1023 characters,
  // not refused.
  auto longMessage = made<CCuAlarmUpdateRequest>(request("cuAlarmUpdate", "message=" + std::string(1500, 'm')));
  ASSERT_TRUE(longMessage);
  EXPECT_EQ(std::string(longMessage->message), std::string(1023, 'm'));

  CCuQueryAlarmRequest q;
  q.userId = 1;
  std::strcpy(q.devid, "d");
  // A channel number of 1000 does not fit in a byte, so a narrowed field would come back as 232.
  q.channelno = 1000;
  q.startTime = 2;
  q.endtime = 3;
  q.alarmLevel = 4;
  q.source = 5;
  q.devtype = 6;
  q.type = 7;
  const std::string bytes = encoded(q);
  EXPECT_EQ(bytes, request("cuQueryAlarm",
                           "userId=1&devid=d&channelno=1000&startTime=2&endtime=3&alarmLevel=4&source=5&devtype=6"
                           "&type=7"));
  auto in = made<CCuQueryAlarmRequest>(bytes);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->channelno, 1000u);
  EXPECT_EQ(in->devtype, 6);
}

TEST(AlarmRecordOps, DomainPlaybackAndAutoRegisteredCamera) {
  CStartDomainPlaybackResponse out;
  out.session = 1;
  std::strcpy(out.url, "u");
  out.token = 2;
  out.prot = 3;
  EXPECT_EQ(encoded(out), response("startDomainPlayback",
                                   xmlBody(el("session", "1") + el("url", "u") + el("token", "2") + el("prot", "3"))));
  // The last element, prot, is required here: the other three alone give -1.
  CStartDomainPlaybackResponse noProt;
  EXPECT_EQ(decodeInto(noProt, response("startDomainPlayback",
                                        xmlBody(el("session", "1") + el("url", "u") + el("token", "2")))),
            -1);

  CStartDomainPlaybackRequest req;
  req.id = 1;
  std::strcpy(req.cameraid, "c");
  req.devtype = 2;
  std::strcpy(req.url, "u");
  req.token = 3;
  EXPECT_EQ(encoded(req), request("startDomainPlayback", "id=1&cameraid=c&devtype=2&url=u&token=3"));
  // A URL with a query goes out as it stands: the reader cuts the pair at its first "=".
  std::strcpy(req.url, "rtsp://10.0.0.1:554/live?channel=1");
  const std::string withQuery =
      request("startDomainPlayback", "id=1&cameraid=c&devtype=2&url=rtsp://10.0.0.1:554/live?channel=1&token=3");
  EXPECT_EQ(encoded(req), withQuery);
  auto back = made<CStartDomainPlaybackRequest>(withQuery);
  ASSERT_TRUE(back);
  EXPECT_STREQ(back->url, "rtsp://10.0.0.1:554/live?channel=1");
  // The token follows the URL, so reading 3 shows that the "=" inside the URL did not disturb the
  // next pair.
  EXPECT_EQ(back->token, 3u);

  // The ip element is required and the port is optional. A missing port leaves the field as it
  // was, here the 11 set beforehand, unlike the record id of a notify request, which is zeroed.
  CFunAddAutoRegCameraResponse onlyIp;
  onlyIp.port = 11;
  EXPECT_GT(decodeInto(onlyIp, response("funAddAutoRegCamera", xmlBody(el("ip", "10.0.0.5")))), 0);
  EXPECT_STREQ(onlyIp.ip, "10.0.0.5");
  EXPECT_EQ(onlyIp.port, 11u);
  CFunAddAutoRegCameraResponse noIp;
  EXPECT_EQ(decodeInto(noIp, response("funAddAutoRegCamera", xmlBody(el("port", "1")))), -1);

  CFunAddAutoRegCameraRequest cam;
  std::strcpy(cam.cameraid, "c");
  cam.devtype = 1;
  std::strcpy(cam.devip, "10.0.0.5");
  // 70000 is above 65535, so the expected text fails if the port is narrowed to 16 bits on the way
  // out.
  cam.devport = 70000;
  std::strcpy(cam.username, "u");
  std::strcpy(cam.userpsw, "p");
  cam.streamtype = 2;
  cam.protocol = 3;
  cam.keyframe = 4;
  EXPECT_EQ(encoded(cam), request("funAddAutoRegCamera",
                                  "cameraid=c&devtype=1&devip=10.0.0.5&devport=70000&username=u&userpsw=p"
                                  "&streamtype=2&protocol=3&keyframe=4"));

  CFunDevRecordStatusRequest status;
  std::strcpy(status.devid, "d");
  EXPECT_EQ(encoded(status), request("funDevRecordStatus", "devid=d"));
  CCuRecQueryByAlarmRequest byAlarm;
  byAlarm.id = 1;
  byAlarm.alarmTime = 2;
  byAlarm.planId = 3;
  EXPECT_EQ(encoded(byAlarm), request("cuRecQueryByAlarm", "id=1&alarmTime=2&planId=3"));
}

}  // namespace
}  // namespace rv
