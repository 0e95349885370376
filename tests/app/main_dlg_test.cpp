// The main dialog with fakes behind the video control object: the device tree from the
// store, the video request's steps and status line, the views, and the camera buttons
// and keys.

#include "app/main_dlg.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>

#include "app/skin_art.h"
#include "app/skin_button.h"
#include "platform/qt/qt_video_widget.h"
#include "tests/app/app_test_support.h"

namespace rv {
namespace {

using test::FakeBackends;

// Fixture shared by the tests. Commands go in by number: 2000 opens the selected node and shows
// the small video, 2001 the tree, 2002 the camera view, 2003 full screen, 2004 closes. Results are
// read from the dialog's state, the fakes' call logs and the two text lists.
class MainDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensureApp();
    // The two pairs differ on purpose: the first must turn up in the media log's "connect" and the
    // second in the device log's "connectControl", so a mix-up of the services shows.
    store_.setServiceAddresses(u"127.0.0.1", 7554, u"127.0.0.2", 7660);
    // The names are chosen for their sort order. By first character, A (U+0041) comes before 东
    // (U+4E1C) and 仓 (U+4ED3), so the first two records change places in the tree and the third
    // keeps its own.
    store_.setDevices(test::deviceRecords({
        {u"东门录像机", u"dvr-east", u"east-pass", u"CAM01", u"127.0.0.1", 8101},
        {u"A01-大厅编码器", u"enc", u"a01", u"3201000201", u"127.0.0.1", 8102},
        {u"仓库NVR", u"nvr", u"nvr-9", u"3201000301", u"127.0.0.1", 8103},
    }));
    // Stands in for the service's reply by writing the channels into store_, from where the dialog
    // takes them. The numbers 1 and 3 leave a gap, so a row index used as a channel number is
    // caught: row 1 must give "CAM01$3".
    fakes_.onChannelQuery = [this](const std::string& id) {
      if (id == toAnsiString(u"东门录像机"))
        store_.setChannels(test::channelRecords({
            {1, u"东门入口", {1, 0, 128, 320, 240, 25, 50, 0}},
            {3, u"东门停车场", {255, 4, 1024, 704, 576, 15, 30, 2}},
        }));
      else
        store_.setChannels({});
    };
  }

  // The callbacks capture the fixture and the backends use store_, so the dialog and its
  // background works have to end before the fixture does. Message texts go into messages_ and open
  // no box that would hold up the test.
  std::unique_ptr<CMainDlg> makeDialog(QSize screen = QSize(480, 640)) {
    MainDlgOptions o;
    o.screen = screen;
    o.design = designForWidth(screen.width());
    o.showMessage = [this](const QString& text) { messages_.push_back(text); };
    // Other reported events are dropped, so statusTexts_ can be compared as a whole with the
    // expected progress steps.
    o.report = [this](const QJsonObject& r) {
      if (r.value("event").toString() == "status") statusTexts_.push_back(r.value("text").toString());
    };
    return std::make_unique<CMainDlg>(o, fakes_.make(&store_));
  }

  // Needs a filled tree: before the first 2001 there is no top-level item, and topLevelItem(0)
  // would be null. The index is the sorted position, not the one in the store.
  QTreeWidgetItem* deviceNode(CMainDlg& dlg, int i) { return dlg.tree()->topLevelItem(0)->child(i); }
  // The tree lists by ascending id: the platform's first device, 东门录像机, comes second.
  static constexpr int kEastGate = 1;
  static constexpr int kLobby = 0;  // A01-大厅编码器, which has no channels

  // Opens the first device and its channel `channel` and waits for the request.
  void openChannel(CMainDlg& dlg, int channel) {
    // Skipped on later calls with the same dialog, since the tree is filled just once. The
    // device's channels are kept too, so a second call finds the two children already there.
    if (!dlg.treeFilled()) dlg.command(2001);
    QTreeWidgetItem* device = deviceNode(dlg, kEastGate);
    dlg.tree()->setCurrentItem(device);
    dlg.openSelectedNode();
    // The query runs in the background and the children appear only when it has ended. A failing
    // ASSERT leaves just this helper, not the calling test, and needs the helper to return void.
    ASSERT_TRUE(test::spinUntil([&] { return !dlg.channelQueryRunning(); }));
    ASSERT_EQ(device->childCount(), 2);
    dlg.command(2001);
    dlg.tree()->setCurrentItem(device->child(channel));
    dlg.command(2000);
    // True means that the request ended in time, not that it succeeded; the failure cases come
    // through here as well.
    ASSERT_TRUE(dlg.waitForRequest(5000));
  }

  // Chooses channel `channel` of 东门录像机 as the user would, without waiting for the request.
  void startChannel(CMainDlg& dlg, int channel) {
    if (!dlg.treeFilled()) dlg.command(2001);
    QTreeWidgetItem* device = deviceNode(dlg, kEastGate);
    // Channels are loaded only on first use. On a reused dialog this goes straight to the choice,
    // so a gate the caller closed beforehand holds up nothing but the video request.
    if (device->childCount() == 0) {
      dlg.tree()->setCurrentItem(device);
      dlg.openSelectedNode();
      ASSERT_TRUE(test::spinUntil([&] { return !dlg.channelQueryRunning(); }));
    }
    dlg.command(2001);
    dlg.tree()->setCurrentItem(device->child(channel));
    dlg.command(2000);
  }

  // Declared before fakes_, and so destroyed after it, because the fakes are built on a pointer to
  // this store and their query hook writes to it.
  CDataStore store_;
  FakeBackends fakes_;
  std::vector<QString> messages_;
  std::vector<QString> statusTexts_;
};

// The cases where the window's thread and a background work meet (also run under the
// thread checker).
class MainDlgThreadTest : public MainDlgTest {};

TEST_F(MainDlgTest, TreeIsFilledOnceFromTheStoreInAscendingIdOrder) {
  auto dlg = makeDialog();
  EXPECT_EQ(dlg->view(), MainView::kCameraControl) << "the dialog starts in the camera-control view";
  EXPECT_EQ(dlg->tree()->topLevelItemCount(), 0);
  dlg->command(2001);
  EXPECT_EQ(dlg->view(), MainView::kTree);
  ASSERT_EQ(dlg->tree()->topLevelItemCount(), 1);
  QTreeWidgetItem* root = dlg->tree()->topLevelItem(0);
  EXPECT_EQ(root->text(0), QStringLiteral("摄像头"));
  EXPECT_TRUE(root->isExpanded());
  EXPECT_EQ(dlg->tree()->currentItem(), root);
  // The store holds them in the platform's order 东门录像机, A01-大厅编码器, 仓库NVR.
  ASSERT_EQ(root->childCount(), 3);
  EXPECT_EQ(root->child(0)->text(0), QStringLiteral("A01-大厅编码器"));
  EXPECT_EQ(root->child(1)->text(0), QStringLiteral("东门录像机"));
  EXPECT_EQ(root->child(2)->text(0), QStringLiteral("仓库NVR"));

  // Leaving the tree and coming back runs the 2001 path again; a second fill would show as six
  // devices or a second root.
  dlg->command(2002);
  dlg->command(2001);
  EXPECT_EQ(dlg->tree()->topLevelItem(0)->childCount(), 3) << "not filled twice";
  EXPECT_EQ(dlg->tree()->topLevelItemCount(), 1);
}

TEST_F(MainDlgTest, OpeningADeviceAddsItsChannelsOnceAndAFailedQueryCanBeRepeated) {
  auto dlg = makeDialog();
  dlg->command(2001);
  dlg->tree()->setCurrentItem(dlg->tree()->topLevelItem(0));
  dlg->openSelectedNode();
  EXPECT_TRUE(fakes_.channelQueries.calls().empty()) << "the root opens nothing";

  // The failed reply must not mark the device as loaded, or the later attempt would never reach
  // the service.
  fakes_.channelQueryResult = -1;
  QTreeWidgetItem* device = deviceNode(*dlg, kEastGate);
  dlg->tree()->setCurrentItem(device);
  dlg->openSelectedNode();
  ASSERT_TRUE(test::spinUntil([&] { return !dlg->channelQueryRunning(); }));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QStringLiteral("获取数据失败！"));
  EXPECT_EQ(device->childCount(), 0);

  fakes_.channelQueryResult = 0;
  // The device is still the current item, so opening again repeats the query without a new
  // selection.
  dlg->openSelectedNode();
  ASSERT_TRUE(test::spinUntil([&] { return !dlg->channelQueryRunning(); }));
  ASSERT_EQ(device->childCount(), 2);
  EXPECT_EQ(device->child(0)->text(0), QStringLiteral("东门入口"));
  EXPECT_EQ(device->child(1)->text(0), QStringLiteral("东门停车场"));
  dlg->openSelectedNode();
  ASSERT_TRUE(test::spinUntil([&] { return !dlg->channelQueryRunning(); }));
  // Three openings, two queries: the failed one and the successful one. The third finds the
  // channels loaded and asks nothing.
  EXPECT_EQ(fakes_.channelQueries.count(toAnsiString(u"东门录像机")), 2u) << "a loaded device is not asked again";
  EXPECT_EQ(device->childCount(), 2);

  // A device whose reply holds no channels counts as loaded all the same.
  QTreeWidgetItem* empty = deviceNode(*dlg, kLobby);
  dlg->tree()->setCurrentItem(empty);
  dlg->openSelectedNode();
  ASSERT_TRUE(test::spinUntil([&] { return !dlg->channelQueryRunning(); }));
  dlg->openSelectedNode();
  ASSERT_TRUE(test::spinUntil([&] { return !dlg->channelQueryRunning(); }));
  EXPECT_EQ(empty->childCount(), 0);
  // The child count is 0 whether or not the device was asked again, so only the query count can
  // show that an empty reply is remembered.
  EXPECT_EQ(fakes_.channelQueries.count(toAnsiString(u"A01-大厅编码器")), 1u);
}

TEST_F(MainDlgTest, SuccessfulRequestRunsEveryStepAndStartsTheStatusLine) {
  auto dlg = makeDialog();
  openChannel(*dlg, 0);
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(dlg->playing());
  EXPECT_TRUE(dlg->statusTimerActive());
  EXPECT_EQ(dlg->view(), MainView::kSmallVideo);
  EXPECT_EQ(dlg->currentCamera().channelKey, "CAM01$1");

  // The whole media log is compared, so an extra, missing or misplaced call fails. The stream
  // query carries the channel record's eight numbers in order: 1, 0, 128, 320, 240, 25, 50, 0.
  const std::vector<std::string> media = fakes_.media->log.calls();
  const std::vector<std::string> want = {
      "connect 127.0.0.1:7554",
      "closeCallback",
      "openCamera CAM01$1 127.0.0.1:8101 dvr-east",
      "registerClient 1001",
      // One text in two pieces.
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
      "openStream 0 ?TC_bTCode=1&TC_StreamType=0&TC_ECBitRate=128&TC_ECWidth=320&TC_ECHeight=240&TC_ECFRate=25"
      "&TC_ECKeyInter=50&TC_ECQuality=0",
      "payloadCallback 0",
      "play 0",
  };
  EXPECT_EQ(media, want);
  // The player starts with the channel's own frame rate, the sixth number of its stream
  // parameters.
  EXPECT_EQ(fakes_.player->log.count("start 25"), 1u);
  EXPECT_EQ(fakes_.device->log.count("connectControl 127.0.0.2:7660 480917"), 1u);
  // On a new dialog the device is opened with reopen=1. The agent number is the fake's connection
  // id, 7 unless a test changes it.
  EXPECT_EQ(fakes_.device->log.count("openDevice reopen=1 agent=7 CAM01$1 maker=1 127.0.0.1:8101 dvr-east ch=0 st=1 "
                                     "client=9"),
            1u);
  const std::vector<QString> steps = {QStringLiteral("连接媒体服务成功（进度：30%）"),
                                      QStringLiteral("打开前端摄象头成功（进度：60%）"),
                                      QStringLiteral("请求视频成功（进度：90%）")};
  EXPECT_EQ(statusTexts_, steps);
  // isVisibleTo tells whether the widget would show if the dialog did, which works here although
  // the dialog itself is never shown.
  EXPECT_FALSE(dlg->progressBar()->isVisibleTo(dlg.get()));
  EXPECT_TRUE(dlg->videoArea()->isVisibleTo(dlg.get()));
  EXPECT_EQ(dlg->playedItem(), deviceNode(*dlg, kEastGate)->child(0));

  // 200,000 bytes in each of two seconds at 25 frames per second.
  for (int second = 0; second < 2; ++second) {
    // Four payloads of 50,000 bytes make 200,000, and 200,000 * 8 / 1024 = 1562.5, shown as 1562.
    // The same text in the second round proves that a tick resets the count; a running total would
    // give 3125.
    for (int i = 0; i < 4; ++i) {
      std::vector<uint8_t> payload(50000, 0);
      fakes_.media->payload(payload.data(), static_cast<int32_t>(payload.size()), fakes_.media->payloadUser);
    }
    dlg->statusTick();
    EXPECT_EQ(dlg->statusText()->text(), QStringLiteral("1562Kbps--25F/s"));
  }
  // The player gets the bytes of both rounds, 2 * 4 * 50,000, so resetting the count for the
  // status line takes nothing away from it.
  EXPECT_EQ(fakes_.player->inputBytes.load(), 400000);
}

// The second channel's first parameter is 255, which read as a signed byte would reach the query
// as -1. Its frame rate of 15 must appear both in the query and in the player's start.
TEST_F(MainDlgTest, StreamParametersReachTheQueryAsUnsignedByteAndFrameRate) {
  auto dlg = makeDialog();
  openChannel(*dlg, 1);
  EXPECT_EQ(dlg->currentCamera().channelKey, "CAM01$3");
  EXPECT_EQ(fakes_.media->log.count("openStream 0 ?TC_bTCode=255&TC_StreamType=4&TC_ECBitRate=1024&TC_ECWidth=704"
                                    "&TC_ECHeight=576&TC_ECFRate=15&TC_ECKeyInter=30&TC_ECQuality=2"),
            1u);
  EXPECT_EQ(fakes_.player->log.count("start 15"), 1u);
}

// Breaks one step at a time and checks what the user sees and what is undone. The status texts
// stop at the last step that succeeded: nothing when the connection fails, 30% when the camera
// fails, 60% when the stream or the player fails.
TEST_F(MainDlgTest, FailedStepsShowTheirMessagesAndLeaveNothingPlaying) {
  struct Case {
    const char* name;
    std::function<void(FakeBackends&)> arrange;
    const char16_t* message;
    std::vector<QString> statuses;
    size_t playerStops;  // what the player started is stopped again
  };
  // The stop counts show the order within the last step. The player starts before the stream is
  // set up, so a failed set-up or play leaves one player to stop, while a player that refused was
  // never running.
  const Case cases[] = {
      {"media service does not answer",
       [](FakeBackends& f) { f.media->connectResult = -2; },
       u"连接媒体服务失败！",
       {},
       0},
      {"camera cannot be added",
       [](FakeBackends& f) { f.media->openCameraResult = -1; },
       u"打开前端摄象头失败！",
       {QStringLiteral("连接媒体服务成功（进度：30%）")},
       0},
      {"client cannot be registered",
       [](FakeBackends& f) { f.media->registerResult = -1; },
       u"打开前端摄象头失败！",
       {QStringLiteral("连接媒体服务成功（进度：30%）")},
       0},
      {"stream cannot be set up",
       [](FakeBackends& f) { f.media->openStreamResult = -1; },
       u"请求视频失败！",
       {QStringLiteral("连接媒体服务成功（进度：30%）"), QStringLiteral("打开前端摄象头成功（进度：60%）")},
       1},
      {"stream does not play",
       [](FakeBackends& f) { f.media->playResult = -1; },
       u"请求视频失败！",
       {QStringLiteral("连接媒体服务成功（进度：30%）"), QStringLiteral("打开前端摄象头成功（进度：60%）")},
       1},
      {"player refuses",
       [](FakeBackends& f) { f.player->startResult = 1; },
       u"请求视频失败！",
       {QStringLiteral("连接媒体服务成功（进度：30%）"), QStringLiteral("打开前端摄象头成功（进度：60%）")},
       0},
  };
  for (const Case& c : cases) {
    // Clears the failure set by the previous case as well as the logs; it has to come before
    // arrange. The previous dialog is already gone, as it lives only for one pass of the loop.
    fakes_.reset();
    messages_.clear();
    statusTexts_.clear();
    c.arrange(fakes_);
    auto dlg = makeDialog();
    openChannel(*dlg, 0);
    ASSERT_EQ(messages_.size(), 1u) << c.name;
    EXPECT_EQ(messages_[0], QString::fromUtf16(c.message)) << c.name;
    EXPECT_EQ(statusTexts_, c.statuses) << c.name;
    EXPECT_FALSE(dlg->playing()) << c.name;
    EXPECT_FALSE(dlg->statusTimerActive()) << c.name;
    EXPECT_EQ(dlg->playedItem(), nullptr) << c.name;
    EXPECT_FALSE(dlg->progressBar()->isVisibleTo(dlg.get())) << c.name;
    // The device is reached only after the stream plays, so none of these failures may leave a
    // trace in its log.
    EXPECT_EQ(fakes_.device->log.count("openDevice"), 0u) << c.name;
    EXPECT_EQ(fakes_.player->log.count("stop"), c.playerStops) << c.name;
  }
}

// Calls the video control object directly, without the dialog's request. One camera failure is set
// up: after a lost connection it must lead to one reconnect and a second try, and on a live
// connection it must be returned as it is.
TEST_F(MainDlgTest, LostMediaConnectionIsMadeAgainOnceBeforeTheCameraOpens) {
  fakes_.media->openCameraFailures = 1;
  auto dlg = makeDialog();
  // The media service closed the connection after it was made.
  fakes_.media->connectResult = 0;
  dlg->command(2001);
  QTreeWidgetItem* device = deviceNode(*dlg, kEastGate);
  dlg->tree()->setCurrentItem(device);
  dlg->openSelectedNode();
  ASSERT_TRUE(test::spinUntil([&] { return !dlg->channelQueryRunning(); }));
  ASSERT_TRUE(dlg->videoControl().connectMediaService());
  // Plays the service's part by calling the registered close callback with the user pointer stored
  // along with it.
  fakes_.media->close(nullptr, fakes_.media->closeUser);
  EXPECT_FALSE(fakes_.media->connected);
  // Drops the first connection's entries, so that the counts below belong to openCamera alone.
  fakes_.media->log.clear();
  CurrentCamera camera;
  camera.channelKey = "K$1";
  // The first try fails, the connection is made again and the second try succeeds: two openCamera
  // entries, one connect, result 1. A failure is returned as 0.
  EXPECT_EQ(dlg->videoControl().openCamera(camera), 1);
  EXPECT_EQ(fakes_.media->log.count("openCamera"), 2u);
  EXPECT_EQ(fakes_.media->log.count("connect "), 1u);
  EXPECT_EQ(fakes_.media->log.count("closeCallback"), 0u) << "the callback is registered once";

  // Connected all along: no reconnect, the failure stands.
  fakes_.media->openCameraFailures = 1;
  fakes_.media->log.clear();
  EXPECT_EQ(dlg->videoControl().openCamera(camera), 0);
  EXPECT_EQ(fakes_.media->log.count("connect "), 0u);
}

// Follows the view changes on a 480 x 640 screen. Full screen needs a playing stream, whether
// asked for by the button or by a tap, and the small video sits lower (y 160) than the video in
// the camera view (y 90).
TEST_F(MainDlgTest, ViewsAndTheFullScreenButton) {
  auto dlg = makeDialog();
  dlg->command(2003);
  EXPECT_EQ(dlg->view(), MainView::kCameraControl) << "no full screen without a stream";
  dlg->videoTapped();
  EXPECT_EQ(dlg->view(), MainView::kCameraControl);
  EXPECT_EQ(dlg->videoArea()->geometry(), QRect(40, 90, 400, 300));

  openChannel(*dlg, 0);
  EXPECT_EQ(dlg->videoArea()->geometry(), QRect(40, 160, 400, 300));
  dlg->command(2003);
  EXPECT_EQ(dlg->view(), MainView::kFullScreen);
  EXPECT_EQ(dlg->videoArea()->geometry(), QRect(0, 0, 480, 640));
  // Entering full screen turns the player's picture, and leaving it must turn the picture back
  // with "rotate 0".
  EXPECT_EQ(fakes_.player->log.count("rotate 1"), 1u);
  // In full screen received bytes are not counted and the status line stands still.
  std::vector<uint8_t> payload(128000, 0);
  // If these bytes were counted, the first tick after full screen would show 128,000 * 8 / 1024 =
  // 1000Kbps; the 0Kbps expected below proves that they were left out.
  fakes_.media->payload(payload.data(), 128000, fakes_.media->payloadUser);
  const QString before = dlg->statusText()->text();
  dlg->statusTick();
  EXPECT_EQ(dlg->statusText()->text(), before);
  dlg->videoTapped();
  EXPECT_EQ(dlg->view(), MainView::kSmallVideo);
  EXPECT_EQ(fakes_.player->log.count("rotate 0"), 1u);
  dlg->statusTick();
  // The frame rate still reads 25 with no bytes received, so it does not depend on the data that
  // arrives.
  EXPECT_EQ(dlg->statusText()->text(), QStringLiteral("0Kbps--25F/s"));
  dlg->videoTapped();
  EXPECT_EQ(dlg->view(), MainView::kFullScreen) << "a tap while playing goes to full screen";
}

TEST_F(MainDlgTest, TreeViewStopsThePlayingStreamAndEmptiesTheStatus) {
  auto dlg = makeDialog();
  openChannel(*dlg, 0);
  QTreeWidgetItem* played = dlg->playedItem();
  ASSERT_NE(played, nullptr);
  dlg->statusTick();
  EXPECT_FALSE(dlg->statusText()->text().isEmpty());
  dlg->command(2001);
  EXPECT_FALSE(dlg->playing());
  EXPECT_FALSE(dlg->statusTimerActive());
  EXPECT_TRUE(dlg->statusText()->text().isEmpty());
  // playing() turns false at once, while the teardown's answer comes from a background work and
  // has to be waited for before the log is checked.
  ASSERT_TRUE(test::spinUntil([&] { return dlg->streamStopped(); }));
  EXPECT_EQ(fakes_.media->log.count("teardown 0"), 1u);
  EXPECT_EQ(dlg->playedItem(), nullptr);
}

TEST_F(MainDlgTest, OpeningThePlayingChannelDoesNothingAnotherStopsTheFirst) {
  auto dlg = makeDialog();
  openChannel(*dlg, 0);
  // Taken as a baseline, because opening the channel above has already logged an openCamera.
  const size_t opens = fakes_.media->log.count("openCamera");
  dlg->tree()->setCurrentItem(dlg->playedItem());
  dlg->openSelectedNode();
  EXPECT_EQ(fakes_.media->log.count("openCamera"), opens);
  EXPECT_EQ(fakes_.media->log.count("teardown"), 0u);

  dlg->tree()->setCurrentItem(deviceNode(*dlg, kEastGate)->child(1));
  dlg->openSelectedNode();
  ASSERT_TRUE(dlg->waitForRequest(5000));
  EXPECT_EQ(fakes_.media->log.count("teardown 0"), 1u);
  // Both searches run on this one copy of the log; iterators from two separate calls() results
  // could not be compared.
  const auto calls = fakes_.media->log.calls();
  const auto teardown = std::find(calls.begin(), calls.end(), "teardown 0");
  const auto second = std::find(calls.begin(), calls.end(), "openCamera CAM01$3 127.0.0.1:8101 dvr-east");
  ASSERT_NE(second, calls.end());
  EXPECT_LT(teardown, second) << "the first stream stops before the second is asked for";
  EXPECT_TRUE(dlg->playing());
  EXPECT_EQ(dlg->playedItem(), deviceNode(*dlg, kEastGate)->child(1));
}

// A button press gives three device calls: connect, open the device, then the command. Connecting
// each time lets the dialog notice a changed connection id, and only then is the device opened
// with reopen=1.
TEST_F(MainDlgTest, CameraButtonsSendTheirCommandsAfterConnectingTheDevice) {
  auto dlg = makeDialog();
  openChannel(*dlg, 0);
  dlg->command(2002);
  // Buttons three apart from 3004 on form pairs: 3004 and 3007 both send operation 15, with 2 and
  // 1 as the last number. The same holds for 17 and 16.
  const struct {
    int32_t id;
    const char* call;
  } cases[] = {
      {3000, "ptzMove 3 3"},          {3001, "ptzMove 1 3"},          {3002, "ptzMove 4 3"},
      {3003, "ptzMove 2 3"},          {3004, "cameraOperation 15 2"}, {3005, "cameraOperation 17 2"},
      {3006, "cameraOperation 16 2"}, {3007, "cameraOperation 15 1"}, {3008, "cameraOperation 17 1"},
      {3009, "cameraOperation 16 1"},
  };
  for (const auto& c : cases) {
    // The log is emptied for each button, so the three entries read below belong to this press.
    fakes_.device->log.clear();
    dlg->button(c.id)->click();
    ASSERT_TRUE(test::spinUntil([&] { return dlg->cameraCommandsIdle(); }));
    const std::vector<std::string> calls = fakes_.device->log.calls();
    ASSERT_EQ(calls.size(), 3u) << c.id;
    EXPECT_EQ(calls[0], "connectControl 127.0.0.2:7660 480917");
    EXPECT_EQ(calls[1].rfind("openDevice reopen=0 agent=7 CAM01$1", 0), 0u) << "unchanged id: no reopen";
    EXPECT_EQ(calls[2], c.call) << c.id;
  }
  // The next connect returns 8 instead of 7, which makes the device handle opened under the old id
  // out of date.
  fakes_.device->connectionId = 8;
  fakes_.device->log.clear();
  dlg->command(3000);
  ASSERT_TRUE(test::spinUntil([&] { return dlg->cameraCommandsIdle(); }));
  EXPECT_EQ(fakes_.device->log.count("openDevice reopen=1 agent=8"), 1u) << "a changed id reopens";
}

TEST_F(MainDlgTest, ArrowKeysSteerInTheCameraViewAndTurnWithTheFullScreenPicture) {
  auto dlg = makeDialog();
  openChannel(*dlg, 0);
  // Returns the last device call, which is the command itself, since connecting and opening the
  // device come before it. It uses EXPECT because an ASSERT cannot stand in a lambda that returns
  // a value.
  auto press = [&](int key) {
    fakes_.device->log.clear();
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    // Delivered straight to the dialog, so the test does not depend on which widget has the focus.
    QApplication::sendEvent(dlg.get(), &event);
    EXPECT_TRUE(test::spinUntil([&] { return dlg->cameraCommandsIdle(); }));
    const auto calls = fakes_.device->log.calls();
    return calls.empty() ? std::string("none") : calls.back();
  };
  EXPECT_EQ(press(Qt::Key_Left), "none") << "view 0 sends nothing";
  dlg->command(2001);
  EXPECT_EQ(press(Qt::Key_Up), "none") << "view 1 sends nothing";
  // Showing the tree has stopped the stream, so the channel is opened again before the camera view
  // is tested.
  openChannel(*dlg, 0);
  dlg->command(2002);
  // In full screen the picture is turned by a quarter, and the codes turn with it: Left sends 1,
  // which Up sends in the camera view; Up sends Right's 4, Right sends Down's 2 and Down sends
  // Left's 3.
  const struct {
    int key;
    const char* camera;
    const char* full;
  } cases[] = {
      {Qt::Key_Left, "ptzMove 3 3", "ptzMove 1 3"},
      {Qt::Key_Up, "ptzMove 1 3", "ptzMove 4 3"},
      {Qt::Key_Right, "ptzMove 4 3", "ptzMove 2 3"},
      {Qt::Key_Down, "ptzMove 2 3", "ptzMove 3 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(press(c.key), c.camera);
  dlg->command(2003);
  ASSERT_EQ(dlg->view(), MainView::kFullScreen);
  for (const auto& c : cases) EXPECT_EQ(press(c.key), c.full);
  // press() empties the log first, so this count covers the last key only.
  EXPECT_EQ(fakes_.device->log.count("ptzMove"), 1u) << "one key press, one command";
}

// The works are held by shared pointers that outlive the dialog, because the teardown may still be
// running when the window goes. Only after they have finished is "destroy" certain to be the last
// entry in the logs.
TEST_F(MainDlgTest, ClosingWhilePlayingTearsTheStreamDownAndEndsTheBackendsInOrder) {
  std::vector<std::shared_ptr<CBackgroundWork>> works;
  {
    auto dlg = makeDialog();
    openChannel(*dlg, 0);
    dlg->command(2004);
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    // Has to be read while the dialog still exists; the list may be empty.
    works = dlg->abandonedWorks();  // the teardown, unless it is done already
  }
  for (const auto& work : works) ASSERT_TRUE(work->waitFinished(std::chrono::seconds(5)));
  EXPECT_EQ(fakes_.media->log.count("teardown 0"), 1u);
  EXPECT_EQ(fakes_.media->log.calls().back(), "destroy");
  EXPECT_EQ(fakes_.device->log.calls().back(), "destroy");
  EXPECT_EQ(fakes_.player->log.calls().back(), "close");
}

TEST_F(MainDlgTest, DoubleClickAddsTheChannelsButLeavesTheDeviceClosed) {
  auto dlg = makeDialog();
  // The dialog is shown so that the tree has a real layout; the click position comes from the
  // item's visual rectangle.
  dlg->show();
  dlg->command(2001);
  QTreeWidgetItem* device = deviceNode(*dlg, kEastGate);
  QWidget* viewport = dlg->tree()->viewport();
  const QPoint at = dlg->tree()->visualItemRect(device).center();
  auto mouse = [&](QEvent::Type type) {
    // Qt gives the buttons held after the event: the left one on a press or double-click, none on
    // a release.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), QPointF(viewport->mapToGlobal(at)), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
  };
  // The order Qt sends for a real double-click, in which the second press arrives as
  // MouseButtonDblClick.
  for (QEvent::Type type :
       {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease})
    mouse(type);
  ASSERT_TRUE(test::spinUntil([&] { return !dlg->channelQueryRunning(); }));
  ASSERT_EQ(device->childCount(), 2) << "the double-click opened the device";
  // A tree widget expands a node on double-click by default, so the dialog has to prevent this
  // even though the node now has children.
  EXPECT_FALSE(device->isExpanded());
}

TEST_F(MainDlgTest, ChannelQueryWaitsOffTheWindowAndAnotherDeviceMeanwhileIsRefusedVisibly) {
  auto dlg = makeDialog();
  dlg->command(2001);
  // Closed before the device is opened, so the query stops in the background until the gate opens.
  fakes_.channelQueryGate.close();
  QTreeWidgetItem* device = deviceNode(*dlg, kEastGate);
  dlg->tree()->setCurrentItem(device);
  dlg->openSelectedNode();
  // Makes sure that the query has reached the fake; without this wait the checks below could run
  // before it started.
  ASSERT_TRUE(test::spinUntil([&] { return fakes_.channelQueryGate.waiting() == 1; }));
  EXPECT_TRUE(dlg->channelQueryRunning());
  dlg->openSelectedNode();  // the same device again waits for the same answer
  EXPECT_TRUE(messages_.empty());
  dlg->tree()->setCurrentItem(deviceNode(*dlg, kLobby));
  dlg->openSelectedNode();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QStringLiteral("正在获取数据，请稍候。"));

  fakes_.channelQueryGate.open();
  ASSERT_TRUE(test::spinUntil([&] { return !dlg->channelQueryRunning(); }));
  EXPECT_EQ(device->childCount(), 2);
  // Neither the repeated opening nor the refused one was kept for later: one query in all.
  EXPECT_EQ(fakes_.channelQueries.calls().size(), 1u);
  EXPECT_EQ(messages_.size(), 1u);
}

TEST_F(MainDlgThreadTest, ClosingWhileAChannelQueryWaitsGoesAtOnce) {
  auto dlg = makeDialog();
  dlg->command(2001);
  fakes_.channelQueryGate.close();
  dlg->tree()->setCurrentItem(deviceNode(*dlg, kEastGate));
  dlg->openSelectedNode();
  ASSERT_TRUE(test::spinUntil([&] { return fakes_.channelQueryGate.waiting() == 1; }));
  dlg->command(2004);
  // The gate is still closed when command 2004 returns, so closing cannot have waited for the
  // answer.
  EXPECT_EQ(fakes_.channelQueryGate.waiting(), 1) << "the dialog closed while its query still waits";
  EXPECT_EQ(dlg->result(), QDialog::Rejected);
  // Copied before dlg.reset(), as the dialog can no longer be asked afterwards. The one entry is
  // the waiting query.
  const auto works = dlg->abandonedWorks();
  ASSERT_EQ(works.size(), 1u);
  dlg.reset();
  fakes_.channelQueryGate.open();
  ASSERT_TRUE(works[0]->waitFinished(std::chrono::seconds(5)));
  QCoreApplication::processEvents();  // a change it posted would run now, on a gone dialog
  EXPECT_TRUE(messages_.empty());
  // The backends are ended after the abandoned query has finished, not when the dialog goes.
  EXPECT_EQ(fakes_.media->log.calls().back(), "destroy");
}

TEST_F(MainDlgTest, RequestEndingOverTheTreeKeepsTheVideoHiddenAndTheTreesButtonStopsIt) {
  auto dlg = makeDialog();
  // Starts a request, holds it at the camera step, goes back to the tree and lets it finish there.
  // Going to the tree does not cancel a request that is not playing yet, so the stream starts
  // while the tree covers the video.
  auto endOverTheTree = [&](int channel) {
    fakes_.media->openCameraGate.close();
    startChannel(*dlg, channel);
    ASSERT_TRUE(test::spinUntil([&] { return fakes_.media->openCameraGate.waiting() == 1; }));
    dlg->command(2001);
    ASSERT_EQ(dlg->view(), MainView::kTree);
    fakes_.media->openCameraGate.open();
    ASSERT_TRUE(dlg->waitForRequest(5000));
    ASSERT_TRUE(dlg->playing());
    EXPECT_FALSE(dlg->videoArea()->isVisibleTo(dlg.get())) << "no video over the tree";
    EXPECT_TRUE(dlg->tree()->isVisibleTo(dlg.get()));
  };
  endOverTheTree(0);
  dlg->command(2002);
  EXPECT_TRUE(dlg->videoArea()->isVisibleTo(dlg.get())) << "it plays in the next video view";
  EXPECT_TRUE(dlg->playing());

  dlg->command(2001);
  // From the camera view the tree's button stops the stream as usual, which clears the way for the
  // second round.
  ASSERT_FALSE(dlg->playing());
  endOverTheTree(1);
  // The first stream's teardown is already in the log, since the second request waits for it, so
  // the final check looks for one more.
  const size_t teardowns = fakes_.media->log.count("teardown 0");
  dlg->command(2001);
  EXPECT_FALSE(dlg->playing()) << "the tree's button stops it in the tree view too";
  ASSERT_TRUE(test::spinUntil([&] { return dlg->streamStopped(); }));
  EXPECT_EQ(fakes_.media->log.count("teardown 0"), teardowns + 1);
}

// Holds the request at two points, before the stream exists and after it plays. In both, a second
// choice must give a message and must not be queued for later.
TEST_F(MainDlgThreadTest, ChannelChosenWhileARequestRunsIsRefusedVisibly) {
  const struct {
    const char* name;
    test::Gate& (*gate)(FakeBackends&);
  } cases[] = {
      {"camera not answering yet", [](FakeBackends& f) -> test::Gate& { return f.media->openCameraGate; }},
      {"device connect not answering yet", [](FakeBackends& f) -> test::Gate& { return f.device->connectGate; }},
  };
  for (const auto& c : cases) {
    fakes_.reset();
    messages_.clear();
    auto dlg = makeDialog();
    test::Gate& gate = c.gate(fakes_);
    gate.close();
    startChannel(*dlg, 0);
    ASSERT_TRUE(test::spinUntil([&] { return gate.waiting() == 1; })) << c.name;
    dlg->command(2001);
    dlg->tree()->setCurrentItem(deviceNode(*dlg, kEastGate)->child(1));
    dlg->openSelectedNode();
    ASSERT_EQ(messages_.size(), 1u) << c.name;
    EXPECT_EQ(messages_[0], QStringLiteral("视频请求尚未结束，请稍候。")) << c.name;
    gate.open();
    ASSERT_TRUE(dlg->waitForRequest(5000)) << c.name;
    EXPECT_EQ(fakes_.media->log.count("openCamera"), 1u) << c.name << ": the refused channel was not asked for";
    EXPECT_EQ(messages_.size(), 1u) << c.name;
  }
}

// The request is held once before the stream is set up and once after, at the device connect. In
// the second case the stream must be torn down while the request still waits; in the first there
// is none, and none may be started afterwards.
TEST_F(MainDlgThreadTest, ClosingWhileARequestWaitsGoesAtOnceAndTheRequestClosesWhatItOpened) {
  const struct {
    const char* name;
    test::Gate& (*gate)(FakeBackends&);
    size_t streams;  // stream set-ups asked for
    size_t teardowns;
  } cases[] = {
      {"camera not answering", [](FakeBackends& f) -> test::Gate& { return f.media->openCameraGate; }, 0, 0},
      {"device connect not answering", [](FakeBackends& f) -> test::Gate& { return f.device->connectGate; }, 1, 1},
  };
  for (const auto& c : cases) {
    fakes_.reset();
    auto dlg = makeDialog();
    test::Gate& gate = c.gate(fakes_);
    gate.close();
    startChannel(*dlg, 0);
    ASSERT_TRUE(test::spinUntil([&] { return gate.waiting() == 1; })) << c.name;
    dlg->command(2004);
    EXPECT_EQ(gate.waiting(), 1) << c.name << ": the dialog closed while its request still waits";
    EXPECT_EQ(dlg->result(), QDialog::Rejected) << c.name;
    // With an expected count of 0 this is true at once; the same check after the works have ended
    // catches a teardown that comes late.
    EXPECT_TRUE(test::spinUntil([&] { return fakes_.media->log.count("teardown 0") == c.teardowns; }))
        << c.name << ": a started stream goes with the window, while the request still waits";
    const auto works = dlg->abandonedWorks();
    ASSERT_FALSE(works.empty()) << c.name;
    dlg.reset();
    // The works share the backends with the dialog, so destroying the window must not end them
    // while a call is still inside the fake.
    EXPECT_EQ(fakes_.media->log.count("destroy"), 0u) << c.name << ": the waiting request still uses the backends";

    gate.open();
    for (const auto& work : works) ASSERT_TRUE(work->waitFinished(std::chrono::seconds(5))) << c.name;
    EXPECT_EQ(fakes_.media->log.count("openStream"), c.streams) << c.name << ": nothing new after the window went";
    EXPECT_EQ(fakes_.media->log.count("teardown 0"), c.teardowns) << c.name << ": torn down once";
    EXPECT_EQ(fakes_.media->log.calls().back(), "destroy") << c.name;
    EXPECT_EQ(fakes_.device->log.calls().back(), "destroy") << c.name;
    EXPECT_EQ(fakes_.player->log.calls().back(), "close") << c.name;
  }
}

// The wait for the teardown's answer moves from the stop to the next request: the window goes on
// at once, but the next camera may not be opened until the old stream is gone.
TEST_F(MainDlgThreadTest, StoppingDoesNotWaitForTheTeardownsAnswerAndTheNextRequestDoes) {
  auto dlg = makeDialog();
  openChannel(*dlg, 0);
  fakes_.media->teardownGate.close();
  dlg->command(2001);
  ASSERT_TRUE(test::spinUntil([&] { return fakes_.media->teardownGate.waiting() == 1; }));
  EXPECT_FALSE(dlg->playing()) << "stopped while the teardown waits for its answer";
  EXPECT_FALSE(dlg->streamStopped());

  dlg->tree()->setCurrentItem(deviceNode(*dlg, kEastGate)->child(1));
  dlg->command(2000);
  ASSERT_TRUE(dlg->requestRunning());
  // The one entry belongs to the first channel. The new request is running but has not reached its
  // camera step.
  EXPECT_EQ(fakes_.media->log.count("openCamera"), 1u) << "the next stream waits for the last one's teardown";
  fakes_.media->teardownGate.open();
  ASSERT_TRUE(dlg->waitForRequest(5000));
  EXPECT_TRUE(dlg->playing());
  const auto calls = fakes_.media->log.calls();
  EXPECT_LT(std::find(calls.begin(), calls.end(), "teardown 0"),
            std::find(calls.begin(), calls.end(), "openCamera CAM01$3 127.0.0.1:8101 dvr-east"));
}

// Commands run one after another in the background. The first is held at the connect, the second
// is clicked meanwhile, and both must arrive once and in the order pressed.
TEST_F(MainDlgThreadTest, CameraButtonsDoNotWaitForTheDeviceConnect) {
  auto dlg = makeDialog();
  openChannel(*dlg, 0);
  dlg->command(2002);
  // Opening the channel has already connected the device, so those entries are removed before
  // counting.
  fakes_.device->log.clear();
  fakes_.device->connectGate.close();
  dlg->button(3000)->click();
  ASSERT_TRUE(test::spinUntil([&] { return fakes_.device->connectGate.waiting() == 1; }));
  dlg->button(3007)->click();  // pressed while the connect waits: queued behind it
  EXPECT_FALSE(dlg->cameraCommandsIdle());
  fakes_.device->connectGate.open();
  ASSERT_TRUE(test::spinUntil([&] { return dlg->cameraCommandsIdle(); }));
  EXPECT_EQ(fakes_.device->log.count("ptzMove 3 3"), 1u);
  EXPECT_EQ(fakes_.device->log.count("cameraOperation 15 1"), 1u);
  const auto calls = fakes_.device->log.calls();
  EXPECT_LT(std::find(calls.begin(), calls.end(), "ptzMove 3 3"),
            std::find(calls.begin(), calls.end(), "cameraOperation 15 1"))
      << "in press order";
}

TEST_F(MainDlgTest, CancelModeShowsTheSmallVideoInEveryView) {
  auto dlg = makeDialog();
  openChannel(*dlg, 0);
  // The tree comes last because 2001 stops the stream, and 2003 needs one to enter full screen.
  for (const int button : {2002, 2003, 2001}) {
    dlg->command(button);
    ASSERT_NE(dlg->view(), MainView::kSmallVideo) << button;
    // Turning the picture back is expected from every view, even from one where it was not turned,
    // so the count must grow by one each time.
    const size_t unturned = fakes_.player->log.count("rotate 0");
    // Sends Qt's own signal by hand, as if the application had lost the foreground.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(dlg->view(), MainView::kSmallVideo) << button;
    EXPECT_EQ(fakes_.player->log.count("rotate 0"), unturned + 1) << button;
  }
}

TEST_F(MainDlgTest, StoppedStreamLeavesTheVideoAreaBlack) {
  auto dlg = makeDialog();
  dlg->show();
  openChannel(*dlg, 0);
  dlg->command(2002);
  // White, 64 x 48 pixels of three bytes each (9,216 bytes, 192 per row), so that it cannot be
  // taken for the black of an empty area.
  std::vector<uint8_t> white(size_t{64} * 48 * 3, 0xff);
  const platform::Bgr24Picture picture{white.data(), 64, 48, size_t{64} * 3, false};
  ASSERT_EQ(dlg->videoArea()->surface()->present(picture), platform::kSurfaceOk);
  auto centre = [&] {
    const QImage shot = dlg->videoArea()->grab().toImage();
    // The mask removes the alpha byte: opaque black is 0xff000000 and would otherwise not compare
    // equal to 0.
    return shot.pixel(shot.rect().center()) & 0xffffffu;
  };
  // Without seeing the picture first, the black check at the end would also pass if nothing had
  // ever been drawn.
  ASSERT_TRUE(test::spinUntil([&] { return centre() != 0u; })) << "the picture is shown";
  dlg->command(2001);
  ASSERT_FALSE(dlg->playing());
  dlg->command(2002);
  EXPECT_EQ(centre(), 0u) << "black, not the last picture";
}

TEST_F(MainDlgTest, BackgroundIsTheCameraPictureOnlyInTheCameraView) {
  auto dlg = makeDialog(QSize(240, 320));
  dlg->show();
  const QImage mainPicture = skinPicture(SkinPicture::kMain, ScreenDesign::k240);
  const QImage cameraPicture = skinPicture(SkinPicture::kCamera, ScreenDesign::k240);
  // Inside the direction pad's left and down buttons, outside the small video.
  const QPoint points[] = {QPoint(33, 255), QPoint(57, 275)};
  // The two pictures must differ at these points, or the comparisons below could not tell which
  // one is drawn.
  for (const QPoint p : points) ASSERT_NE(mainPicture.pixel(p), cameraPicture.pixel(p));
  auto shown = [&](QPoint p) { return dlg->grab().toImage().pixel(p); };
  // No command is needed first, since the dialog starts in the camera view.
  for (const QPoint p : points) EXPECT_EQ(shown(p), cameraPicture.pixel(p)) << "view 2";
  dlg->command(2000);
  ASSERT_EQ(dlg->view(), MainView::kSmallVideo);
  for (const QPoint p : points) EXPECT_EQ(shown(p), mainPicture.pixel(p)) << "view 0";
}

}  // namespace
}  // namespace rv
