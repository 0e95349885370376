// The login dialog against the test platform: the login road's messages, the remembered
// servers and the screen design.

#include "app/login_dlg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/server_config.h"
#include "platform_client/data_store.h"
#include "platform_client/platform_client.h"
#include "tests/app/app_test_support.h"
#include "tests/platform_client/test_platform.h"

namespace rv {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder and configuration path, and collects what the dialog would show
// or ask for, so that tests can check it afterwards.
class LoginDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensureApp();
    // The process id and the test's name together keep parallel runs and neighbouring tests from
    // sharing a configuration file.
    dir_ = fs::temp_directory_path() / ("rv_login_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "nev.conf").string();
  }
  void TearDown() override {
    // The client is one object for the whole process, so it is destroyed here to keep a connection
    // from reaching the next test.
    CPlatformClient::destroyInstance();
    fs::remove_all(dir_);
  }

  // The dialog gets pointers into this fixture: the secret box, and `this` in both callbacks. It
  // must therefore end before the fixture does, as the dialogs local to the tests do.
  LoginDlgOptions options(QSize screen = QSize(480, 640)) {
    LoginDlgOptions o;
    o.configPath = path_;
    o.secretBox = &box_;
    o.screen = screen;
    o.defaultAddress = QStringLiteral("127.0.0.1");
    o.defaultUser = QStringLiteral("qevro");
    o.defaultPassword = QStringLiteral("qevro");
    // Messages are recorded instead of shown, so nothing waits for a user to dismiss them.
    o.showMessage = [this](const QString& text) { messages_.push_back(text); };
    // Stands in for bringing up the network: it records the time allowed and returns what the test
    // has chosen.
    o.networkUp = [this](int32_t ms) {
      networkUpCalls_.push_back(ms);
      return networkUpResult_;
    };
    return o;
  }

  // The "登录" command and the end of its attempt; true when the dialog ended with OK.
  static bool loginAndWait(CLoginDlg& dlg) {
    // Returns while the attempt still runs in the background; its outcome reaches the dialog
    // through the events that spinUntil runs.
    dlg.login();
    // The longest road: a silent login service answers nothing for its 10 s time-out.
    EXPECT_TRUE(test::spinUntil([&] { return !dlg.attemptRunning(); }, 30000));
    // Also reached when the wait ran out: that is recorded as a failure, but the test goes on.
    return dlg.result() == QDialog::Accepted;
  }

  // Returns the raw bytes, undecoded. A missing file gives an empty string.
  std::string fileText() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // A fixed key, so that a CServerConfig made by the test can open what the dialog has sealed. It
  // has to be declared before box_, which is built from it in member order.
  std::array<uint8_t, platform::SecretBox::kKeyBytes> key_{7, 7, 7};
  platform::SecretBox box_ = platform::SecretBox::withKey(key_);
  fs::path dir_;
  std::string path_;
  std::vector<QString> messages_;
  std::vector<int32_t> networkUpCalls_;
  int32_t networkUpResult_ = -1;
};

// The file is checked in two ways: its raw bytes must not contain the password, and reading it
// back with the same box must return it.
TEST_F(LoginDlgTest, SuccessRemembersTheServerWithItsPasswordSealed) {
  test::TestPlatform platform;
  ASSERT_TRUE(platform.running());
  CLoginDlg dlg(options());
  dlg.setFields(QStringLiteral("127.0.0.1"), platform.loginPort(), QStringLiteral("值班员"),
                QStringLiteral("夜班2026"));
  ASSERT_TRUE(loginAndWait(dlg));
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_TRUE(messages_.empty());
  // Acceptance comes only after the data has been fetched, so the list must be filled by now
  // without further waiting.
  EXPECT_FALSE(CDataStore::getInstance()->devices().empty()) << "the device list has arrived";

  const std::string text = fileText();
  // Searches for the password in its GBK bytes, not in UTF-16.
  EXPECT_EQ(text.find(toAnsiString(u"夜班2026")), std::string::npos) << "never in the clear";
  CServerConfig saved(&box_);
  ASSERT_TRUE(saved.load(path_));
  const ServerEntry& e = saved.servers().at(u"127.0.0.1");
  EXPECT_EQ(e.userName, u"值班员");
  EXPECT_EQ(e.password, u"夜班2026");
  EXPECT_EQ(e.port, platform.loginPort());
  EXPECT_EQ(e.logined, 1);
}

TEST_F(LoginDlgTest, RefusalsShowTheirMessagesAndKeepTheDialogOpen) {
  test::TestPlatform platform;
  ASSERT_TRUE(platform.running());
  const struct {
    const char16_t* user;
    const char16_t* password;
    const char16_t* message;
  } cases[] = {
      {u"nobody", u"x", u"用户名不存在."},
      {u"admin", u"wrong", u"密码错误."},
  };
  for (const auto& c : cases) {
    // The fixture's list is shared by the dialogs of all cases, so it is emptied before each one.
    messages_.clear();
    CLoginDlg dlg(options());
    dlg.setFields(QStringLiteral("127.0.0.1"), platform.loginPort(), QString::fromUtf16(c.user),
                  QString::fromUtf16(c.password));
    EXPECT_FALSE(loginAndWait(dlg));
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], QString::fromUtf16(c.message));
  }
  // Checked after both cases, so neither refusal may have written the file.
  EXPECT_FALSE(fs::exists(path_)) << "nothing is remembered after a refusal";
}

TEST_F(LoginDlgTest, RefusedPasswordKeepsTheLinkUntilTheNextTryClosesIt) {
  test::TestPlatform platform;
  ASSERT_TRUE(platform.running());
  CLoginDlg dlg(options());
  dlg.setFields(QStringLiteral("127.0.0.1"), platform.loginPort(), QStringLiteral("admin"), QStringLiteral("bad"));
  EXPECT_FALSE(loginAndWait(dlg));
  // Waits until the platform has recorded the refusal, so that the count of closings below is not
  // taken too early.
  ASSERT_TRUE(platform.waitFor("\"result\": 2"));
  EXPECT_EQ(platform.count("\"event\": \"close\""), 0u) << "the connection stays after a refused password";
  dlg.setFields(QStringLiteral("127.0.0.1"), platform.loginPort(), QStringLiteral("admin"), QStringLiteral("admin123"));
  EXPECT_TRUE(loginAndWait(dlg));
  EXPECT_TRUE(platform.waitFor("\"event\": \"close\""));
  // One connection per try: the second try closes the kept link and opens a new one instead of
  // using it again.
  EXPECT_EQ(platform.count("\"event\": \"connect\""), 2u);
}

TEST_F(LoginDlgTest, UnreachableServerAsksForTheNetworkThenReportsConnectFailure) {
  // Asking for the network is tried with both a failing and a succeeding answer. Nothing listens
  // on the port in either case, so the same single message must follow.
  for (int32_t networkUp : {-1, 0}) {
    messages_.clear();
    networkUpCalls_.clear();
    networkUpResult_ = networkUp;
    CLoginDlg dlg(options());
    dlg.setFields(QStringLiteral("127.0.0.1"), 1, QStringLiteral("admin"), QStringLiteral("admin123"));
    EXPECT_FALSE(loginAndWait(dlg));
    ASSERT_EQ(networkUpCalls_.size(), 1u);
    // The time allowed for the network is 10,000 ms, and it is asked for once per attempt.
    EXPECT_EQ(networkUpCalls_[0], 10000);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], QStringLiteral("连接服务器失败."));
  }
}

TEST_F(LoginDlgTest, FailedDataFetchReportsItAndDropsTheClient) {
  // The rule makes the platform close the connection in the middle of its answer to command 3, so
  // the data fetch fails and not the password check.
  test::TestPlatform platform(test::TestPlatform::withRules({R"({"command": 3, "mode": "close_mid"})"}));
  ASSERT_TRUE(platform.running());
  CLoginDlg dlg(options());
  dlg.setFields(QStringLiteral("127.0.0.1"), platform.loginPort(), QStringLiteral("admin"), QStringLiteral("admin123"));
  EXPECT_FALSE(loginAndWait(dlg));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QStringLiteral("获取数据失败."));
  // Correct credentials alone are not enough: the server is remembered only when the data has
  // arrived as well.
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(LoginDlgTest, SilentLoginServiceIsATimeOut) {
  // The platform takes command 4 and sends no answer, so this test lasts as long as the dialog's
  // own time-out, which fits into the 30 s that loginAndWait allows.
  test::TestPlatform platform(test::TestPlatform::withRules({R"({"command": 4, "mode": "silent"})"}));
  ASSERT_TRUE(platform.running());
  CLoginDlg dlg(options());
  dlg.setFields(QStringLiteral("127.0.0.1"), platform.loginPort(), QStringLiteral("admin"), QStringLiteral("admin123"));
  EXPECT_FALSE(loginAndWait(dlg));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QStringLiteral("连接超时."));
}

// Adds nothing to the fixture, but gives the threading test a suite name of its own, by which it
// can be selected or left out.
class LoginDlgThreadTest : public LoginDlgTest {};

TEST_F(LoginDlgThreadTest, LoginWaitsOffTheWindowWithTheWaitCursorAndCancelAbandonsItAtOnce) {
  test::TestPlatform platform(test::TestPlatform::withRules({R"({"command": 4, "mode": "silent"})"}));
  ASSERT_TRUE(platform.running());
  // Both ways of giving up are tried on one platform: reject() first, then closing the window. The
  // platform's counts therefore run on, and the second round expects 2 where the first expects 1.
  for (const bool byCloseButton : {false, true}) {
    messages_.clear();
    CLoginDlg dlg(options());
    dlg.setFields(QStringLiteral("127.0.0.1"), platform.loginPort(), QStringLiteral("admin"),
                  QStringLiteral("admin123"));
    dlg.show();
    dlg.login();
    // The command came back while the service has not answered: the window's thread is free.
    ASSERT_TRUE(dlg.attemptRunning());
    // Makes sure the request has really reached the service, so the cancel below hits a road that
    // is waiting for an answer and not one that is still connecting.
    ASSERT_TRUE(platform.waitFor("\"command\": 4", byCloseButton ? 2 : 1));
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    dlg.login();  // a second press while it waits starts nothing
    EXPECT_TRUE(test::spinUntil([&] { return platform.count("\"command\": 4") >= (byCloseButton ? 2u : 1u); }));
    // Holding the attempt keeps it reachable after the dialog has let go of it, so the test can
    // wait for its true end.
    const std::shared_ptr<CBackgroundWork> attempt = dlg.lastAttempt();
    ASSERT_NE(attempt, nullptr);

    if (byCloseButton)
      dlg.close();
    else
      dlg.reject();
    EXPECT_FALSE(dlg.attemptRunning()) << "cancel does not wait for the road";
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor goes with the attempt";

    // The abandoned road ends at its time-out and shows nothing.
    ASSERT_TRUE(attempt->waitFinished(std::chrono::seconds(30)));
    // Gives a late message the chance to be delivered; without it the check for no messages would
    // pass too early.
    test::spinFor(50);
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(messages_.empty()) << messages_.front().toStdString();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
  }
  // Two rounds with login() called twice in each still give two requests, so the second press was
  // ignored both times.
  EXPECT_EQ(platform.count("\"command\": 4"), 2u) << "one login per attempt";
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(LoginDlgTest, RememberedServersFillTheListAndTheLastLoginFillsTheFields) {
  CServerConfig config(&box_);
  // The fields are address, user, password, port and the mark of the last login. Only the second
  // entry carries the mark, so the dialog cannot pass by simply taking the first.
  config.servers()[u"127.0.0.1"] = {u"127.0.0.1", u"admin", u"admin123", 0, 0};
  config.servers()[u"192.168.1.20"] = {u"192.168.1.20", u"值班员", u"夜班2026", 9300, 1};
  config.servers()[u"203.0.113.5"] = {u"203.0.113.5", u"third", u"pw3", 9400, 0};
  ASSERT_TRUE(config.save(path_));

  test::TestPlatform platform;
  ASSERT_TRUE(platform.running());
  CLoginDlg dlg(options());
  QComboBox* list = dlg.addressBox();
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->itemText(0), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(list->itemText(1), QStringLiteral("192.168.1.20"));
  EXPECT_EQ(list->itemText(2), QStringLiteral("203.0.113.5"));
  // The fields come from the marked entry, although the list begins with another one.
  EXPECT_EQ(dlg.address(), QStringLiteral("192.168.1.20"));
  EXPECT_EQ(dlg.port(), 9300);
  EXPECT_EQ(dlg.userName(), QStringLiteral("值班员"));
  EXPECT_EQ(dlg.password(), QStringLiteral("夜班2026"));

  dlg.selectServer(0);
  EXPECT_EQ(dlg.address(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(dlg.userName(), QStringLiteral("admin"));
  // Keeps the user and password that the selection filled in and replaces only the port, since the
  // test platform listens on one that is known only at run time.
  dlg.setFields(dlg.address(), platform.loginPort(), dlg.userName(), dlg.password());
  ASSERT_TRUE(loginAndWait(dlg));

  CServerConfig saved(&box_);
  ASSERT_TRUE(saved.load(path_));
  ASSERT_EQ(saved.servers().size(), 3u);
  // The mark moves to the server just used and is cleared on the one that had it, so exactly one
  // entry carries it. The untouched third entry must keep its password through the rewrite.
  EXPECT_EQ(saved.servers().at(u"127.0.0.1").logined, 1);
  EXPECT_EQ(saved.servers().at(u"127.0.0.1").port, platform.loginPort());
  EXPECT_EQ(saved.servers().at(u"192.168.1.20").logined, 0);
  EXPECT_EQ(saved.servers().at(u"203.0.113.5").logined, 0);
  EXPECT_EQ(saved.servers().at(u"203.0.113.5").password, u"pw3");
}

TEST_F(LoginDlgTest, ScreenWidthChoosesTheDesign) {
  // Only the width counts: 320x240 is a turned 240x320 but still gets the larger design.
  const struct {
    QSize screen;
    ScreenDesign design;
  } cases[] = {
      {QSize(240, 320), ScreenDesign::k240},
      {QSize(480, 640), ScreenDesign::k480},
      {QSize(640, 480), ScreenDesign::k480},
      {QSize(320, 240), ScreenDesign::k480},
  };
  for (const auto& c : cases) {
    CLoginDlg dlg(options(c.screen));
    EXPECT_EQ(dlg.design(), c.design);
    // Making the dialog also sets the design for the whole process, so this is checked while each
    // dialog is the latest one made.
    EXPECT_EQ(processScreenDesign(), c.design);
    EXPECT_EQ(dlg.size(), c.screen);
  }
}

}  // namespace
}  // namespace rv
