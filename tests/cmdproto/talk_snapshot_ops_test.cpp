// Operations 94..107 byte for byte: cuSit as the platform agent sends it, matrix close,
// file query, talk, snapshots, record plans and PTZ arrangement.
#include "cmdproto/ops/talk_snapshot_ops.h"

#include <gtest/gtest.h>

#include <cstring>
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

TEST(TalkSnapshotOps, CuSitRequestGoldenBothWays) {
  CCuSitRequest m;
  m.clientid = 9;
  m.pointX = 100;
  m.pointY = 200;
  m.pointZ = 0;
  m.channelno = 3;
  std::strcpy(m.devid, "d");
  std::strcpy(m.cameraid, "d$3");
  const char body[] = "clientid=9&pointX=100&pointY=200&pointZ=0&channelno=3&devid=d&cameraid=d$3";
  EXPECT_EQ(encoded(m), request("cuSit", body));
  auto in = made<CCuSitRequest>(request("cuSit", "cameraid=d$3&pointZ=4294967295&pointY=200&pointX=100"));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->pointX, 100u);
  EXPECT_EQ(in->pointY, 200u);
  EXPECT_EQ(in->pointZ, 4294967295u);
  EXPECT_STREQ(in->cameraid, "d$3");

  auto reply = made<CCuSitResponse>(response("cuSit", xmlBody(el("useless", ""))));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->operation, kOpCuSit);
}

TEST(TalkSnapshotOps, CloseMatrixOutputIsOneNumber) {
  CCuCloseMatrixRequest m;
  m.clientid = 1;
  m.output[0] = 1;
  m.output[2] = 1;
  m.matrixId = 2;
  EXPECT_EQ(encoded(m), request("cuCloseMatrix", "clientid=1&output=5&matrixId=2"));
  auto in = made<CCloseMatrixRequest>(request("closeMatrix", "output=2147483649"));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->output[0], 1);
  EXPECT_EQ(in->output[1], 0);
  EXPECT_EQ(in->output[31], 1);
}

TEST(TalkSnapshotOps, CuQueryFile) {
  CCuQueryFileRequest m;
  m.id = 5;
  EXPECT_EQ(encoded(m), request("cuQueryFile", "id=5", "?"));

  const std::string bytes =
      response("cuQueryFile", xmlBody(el("lanUrl", "rtsp://lan/f") + el("wanUrl", "rtsp://wan/f")));
  CCuQueryFileResponse out;
  std::strcpy(out.lanUrl, "rtsp://lan/f");
  std::strcpy(out.wanUrl, "rtsp://wan/f");
  EXPECT_EQ(encoded(out), bytes);
  auto in = made<CCuQueryFileResponse>(bytes);
  ASSERT_TRUE(in);
  EXPECT_STREQ(in->wanUrl, "rtsp://wan/f");

  // Content-Length 500 with 10 body bytes in: wait for the rest.
  const std::string partial = response("cuQueryFile", "<?xml vers", "text/xml", 500);
  int32_t consumed = 0;
  std::unique_ptr<CCmdMessage> waiting(
      createPDUFromStream(partial.c_str(), static_cast<int32_t>(partial.size()), consumed));
  EXPECT_FALSE(waiting);
  EXPECT_EQ(consumed, -2);
  CCuQueryFileResponse noWan;
  EXPECT_EQ(decodeInto(noWan, response("cuQueryFile", xmlBody(el("lanUrl", "x")))), -1);
}

TEST(TalkSnapshotOps, TalkResponsesGoldenInTheirOwnOrders) {
  CCuStartTalkResponse cu;
  cu.token = 1;
  cu.autiotype = 2;
  cu.session = 3;
  std::strcpy(cu.url, "rtsp://t");
  EXPECT_EQ(encoded(cu),
            response("cuStartTalk", xmlBody(el("token", "1") + el("autiotype", "2") + el("session", "3") +
                                            el("url", "rtsp://t") + el("audiobit", "8") + el("auSampleRate", "8000"))));

  CStartTalkResponse st;
  st.token = 1;
  st.session = 3;
  st.autiotype = 2;
  std::strcpy(st.cameraid, "d$1");
  std::strcpy(st.url, "rtsp://t");
  st.audiobit = 16;
  st.auSampleRate = 16000;
  EXPECT_EQ(encoded(st), response("startTalk", xmlBody(el("token", "1") + el("session", "3") + el("autiotype", "2") +
                                                       el("cameraid", "d$1") + el("url", "rtsp://t") +
                                                       el("audiobit", "16") + el("auSampleRate", "16000"))));
}

TEST(TalkSnapshotOps, TalkResponsesOptionalAudioElements) {
  const std::string required = el("token", "1") + el("autiotype", "2") + el("session", "3");
  CCuStartTalkResponse noAudio;
  EXPECT_GT(decodeInto(noAudio, response("cuStartTalk", xmlBody(required + el("url", "u")))), 0);
  EXPECT_EQ(noAudio.audiobit, 8u);
  EXPECT_EQ(noAudio.auSampleRate, 8000u);
  EXPECT_STREQ(noAudio.url, "u");

  CCuStartTalkResponse noUrl;
  EXPECT_EQ(decodeInto(noUrl, response("cuStartTalk", xmlBody(required + el("audiobit", "16")))), -1);

  CStartTalkResponse noCamera;
  EXPECT_EQ(decodeInto(noCamera, response("startTalk", xmlBody(required + el("url", "u")))), -1);
  CStartTalkResponse withCamera;
  EXPECT_GT(decodeInto(withCamera, response("startTalk", xmlBody(required + el("cameraid", "c") + el("url", "u") +
                                                                 el("auSampleRate", "44100")))),
            0);
  EXPECT_EQ(withCamera.audiobit, 8u);
  EXPECT_EQ(withCamera.auSampleRate, 44100u);
}

TEST(TalkSnapshotOps, TalkRequestsAndStop) {
  CCuStartTalkRequest cu;
  std::strcpy(cu.cameraid, "d$1");
  cu.autiotype = 2;
  EXPECT_EQ(encoded(cu), request("cuStartTalk", "cameraid=d$1&autiotype=2"));

  CStartTalkRequest st;
  std::strcpy(st.cameraid, "d$1");
  st.devport = 8000;
  std::strcpy(st.devip, "10.0.0.9");
  std::strcpy(st.username, "u");
  std::strcpy(st.userpsw, "p");
  st.autiotype = 2;
  EXPECT_EQ(encoded(st), request("startTalk",
                                 "cameraid=d$1&devport=8000&devip=10.0.0.9&username=u&userpsw=p"
                                 "&autiotype=2"));

  CCuStopTalkRequest stop;
  std::strcpy(stop.cameraid, "d$1");
  stop.session = 4;
  EXPECT_EQ(encoded(stop), request("cuStopTalk", "cameraid=d$1&session=4"));

  CStopTalkResponse stopped;
  std::strcpy(stopped.cameraid, "d$1");
  const std::string bytes = response("stopTalk", xmlBody(el("cameraid", "d$1") + el("useless", "")));
  EXPECT_EQ(encoded(stopped), bytes);
  CStopTalkResponse noUseless;
  EXPECT_EQ(decodeInto(noUseless, response("stopTalk", xmlBody(el("cameraid", "d$1")))), -1);
}

TEST(TalkSnapshotOps, DevipWidthsDifferBetweenRecordPlanAddAndStartTalk) {
  const std::string ip18(18, '1');
  auto plan = made<CRecordPlanAddRequest>(request("recordPlanAdd", "devip=" + ip18 + "&"));
  ASSERT_TRUE(plan);
  EXPECT_EQ(std::string(plan->devip), ip18.substr(0, 15));
  auto talk = made<CStartTalkRequest>(request("startTalk", "devip=" + ip18));
  ASSERT_TRUE(talk);
  EXPECT_EQ(std::string(talk->devip), ip18);
}

TEST(TalkSnapshotOps, RecordPlanAddEndsWithAmpersandBothWays) {
  CRecordPlanAddRequest m;
  m.id = 1;
  std::strcpy(m.cameraid, "d$1");
  std::strcpy(m.devip, "10.0.0.9");
  m.devport = 8000;
  m.devtype = 2;
  std::strcpy(m.username, "u");
  std::strcpy(m.userpsw, "p");
  m.rectype = 3;
  m.policy = 4;
  m.policyValue = 5;
  std::strcpy(m.provider, "HK");
  std::strcpy(m.model, "M1");
  std::strcpy(m.mtsIp, "10.0.0.1");
  m.mtsPort = 554;
  m.begintime = 0;
  const char body[] =
      "id=1&cameraid=d$1&devip=10.0.0.9&devport=8000&devtype=2&username=u&userpsw=p&rectype=3&policy=4"
      "&policyValue=5&provider=HK&model=M1&mtsIp=10.0.0.1&mtsPort=554&begintime=0&";
  const std::string bytes = encoded(m);
  EXPECT_EQ(bytes, request("recordPlanAdd", body));
  auto in = made<CRecordPlanAddRequest>(bytes);
  ASSERT_TRUE(in);
  EXPECT_EQ(encoded(*in), bytes);
}

TEST(TalkSnapshotOps, SnapshotAndPlanRequestDefaults) {
  CStartSnapRequest snap;
  EXPECT_EQ(encoded(snap), request("startSnap", "cameraid=&snapType=1&snapStorePath=&snapPixel=0"));
  std::memset(snap.snapStorePath, 'p', 255);
  const std::string longPath = encoded(snap);
  EXPECT_NE(longPath.find("&snapStorePath=" + std::string(255, 'p') + "&"), std::string::npos);

  CTaskStartSnapRequest task;
  std::strcpy(task.cameraid, "d$1");
  std::strcpy(task.snapStorePath, "/snap");
  task.begintime = 10;
  task.endtime = 20;
  task.interval = 5;
  task.snapPixel = 2;
  EXPECT_EQ(encoded(task), request("TaskStartSnap",
                                   "cameraid=d$1&snapStorePath=/snap&reserved=0&begintime=10"
                                   "&endtime=20&interval=5&snapPixel=2"));

  CRecordPlanQueryRequest plan;
  EXPECT_EQ(encoded(plan), request("recordPlanQuery", "cameraid=&type=1"));
}

TEST(TalkSnapshotOps, OpaqueSnapshotAndPlanResponsesWaitForTheirBodies) {
  const std::string snap = response("startSnap", std::string(64, 'j'), "application/octet-stream");
  const std::string plan = response("recordPlanQuery", std::string(64, 'r'), "application/octet-stream");
  for (const std::string& whole : {snap, plan}) {
    int32_t consumed = 0;
    const std::string part = whole.substr(0, whole.size() - 1);
    std::unique_ptr<CCmdMessage> none(createPDUFromStream(part.c_str(), static_cast<int32_t>(part.size()), consumed));
    EXPECT_FALSE(none);
    EXPECT_EQ(consumed, -2);
  }
  auto s = made<CStartSnapResponse>(snap);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->pdu().getBodyLength(), 64);
  EXPECT_TRUE(made<CRecordPlanQueryResponse>(plan));
}

TEST(TalkSnapshotOps, PtzArrangeAndNotify) {
  CCuPtzArrangeRequest arrange;
  arrange.clientid = 7;
  arrange.channelno = 1;
  arrange.command = 2;
  arrange.timelen = 30;
  std::strcpy(arrange.id, "dev");
  EXPECT_EQ(encoded(arrange), request("cuPtzArrange", "clientid=7&channelno=1&command=2&timelen=30&id=dev"));

  CCuPtzArrangeResponse out;
  out.level = 2;
  std::strcpy(out.clientname, "bob");
  EXPECT_EQ(encoded(out), response("cuPtzArrange", xmlBody(el("level", "2") + el("clientname", "bob"))));
  CCuPtzArrangeResponse noName;
  EXPECT_EQ(decodeInto(noName, response("cuPtzArrange", xmlBody(el("level", "258")))), -1);
  EXPECT_EQ(noName.level, 2) << "level was read (258 keeps its low 8 bits) before clientname was missed";

  CCuPtzNotifyRequest notify;
  notify.msgtype = 1;
  notify.level = 2;
  notify.channelno = 3;
  std::strcpy(notify.id, "dev");
  std::strcpy(notify.clientname, "bob");
  EXPECT_EQ(encoded(notify), request("cuPtzNotify", "msgtype=1&level=2&channelno=3&id=dev&clientname=bob"));
}

}  // namespace
}  // namespace rv
