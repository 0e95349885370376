// The roamview program itself, headless against the test platform: its JSON status
// lines, its exit codes, the file it remembers servers in, and the single-instance guard.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform_client/test_platform.h"
#include "tests/support/child_process.h"

namespace rv {
namespace {

namespace fs = std::filesystem;

struct RunResult {
  int exitCode = -1;
  std::vector<std::string> lines;
  bool has(const std::string& needle) const {
    for (const auto& l : lines)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
};

// The whole-number field `name` of a JSON status line; -1 when it has none.
long long numberField(const std::string& line, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const size_t at = line.find(key);
  if (at == std::string::npos) return -1;
  const char* digits = line.c_str() + at + key.size();
  if (*digits < '0' || *digits > '9') return -1;
  return std::strtoll(digits, nullptr, 10);
}

// Runs the program with `args`, `input` on its standard input, in `home` as its
// configuration home, with exactly the environment it needs; kills it when it goes.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::string& input, const fs::path& home)
      : Program(binary(), args, input, home) {}
  // `display`: an X display to show the windows on instead of drawing them off-screen.
  Program(const std::string& path, const std::vector<std::string>& args, const std::string& input, const fs::path& home,
          const std::string& display = {}) {
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + (home / "config").string(),
                                    "XDG_RUNTIME_DIR=" + (home / "run").string(), "HOME=" + home.string(),
                                    "PATH=/usr/bin:/bin"};
    if (!display.empty()) env[0] = "QT_QPA_PLATFORM=xcb", env.push_back("DISPLAY=" + display);
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    test::LineChildProcess::Options options;
    options.env = std::move(env);
    options.input = input;
    options.endGrace = std::chrono::milliseconds(0);  // what is left running is killed at once
    child_.start(std::move(argv), options);
  }

  RunResult wait(int timeoutMs) {
    RunResult r;
    r.exitCode = child_.waitExit(std::chrono::milliseconds(timeoutMs)).value_or(-1);
    r.lines = child_.restOfLines();  // what readLine did not hand out
    return r;
  }

  // One line of its output (without the line end); empty after timeoutMs.
  std::string readLine(int timeoutMs) { return child_.nextLine(std::chrono::milliseconds(timeoutMs)).value_or(""); }

  static std::string binary() { return std::string(ROAMVIEW_BINARY_DIR) + "/app/roamview"; }

 private:
  test::LineChildProcess child_;
};

class RoamviewRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(Program::binary())) GTEST_SKIP() << "roamview is not built";
    home_ = fs::temp_directory_path() / ("rv_run_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }

  std::string configText() const {
    std::ifstream in(home_ / "config" / "roamview" / "nev.conf", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path home_;
};

// The login port from a test platform's first line, or 0.
int startLivePlatform(Program& platform) {
  const std::string ports = platform.readLine(20000);
  const size_t at = ports.find("\"login\": ");
  return at == std::string::npos ? 0 : std::atoi(ports.c_str() + at + 9);
}

// Reads the program's lines until one holds `needle`; false after timeoutMs.
bool readUntil(Program& program, const std::string& needle, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string line = program.readLine(timeoutMs);
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST_F(RoamviewRunTest, LogsInFillsTheTreeAndOpensAChannelHeadless) {
  test::TestPlatform platform;
  ASSERT_TRUE(platform.running());
  Program program(
      {"--server", "127.0.0.1:" + std::to_string(platform.loginPort()), "--user", "值班员", "--password-stdin",
       "--auto-login", "--open-channel", "1:0", "--exit-after", "2", "--json-status", "--no-single-instance"},
      "夜班2026\n", home_);
  const RunResult r = program.wait(20000);
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.has(R"("event":"login","ok":true)"));
  // By ascending id, not in the platform's order (东门录像机 first): 东门录像机 is device 1.
  EXPECT_TRUE(r.has(R"({"devices":["A01-大厅编码器","东门录像机","仓库NVR","备用设备"],"event":"tree"})"));
  EXPECT_TRUE(r.has(R"({"channels":["东门入口","东门停车场"],"device":"东门录像机","event":"channels"})"));
  EXPECT_TRUE(r.has(R"({"channel_key":"3201000101$1","event":"request"})"));
  EXPECT_TRUE(r.has(R"("event":"message")"));
  EXPECT_TRUE(r.has(R"({"event":"end"})"));
  for (const auto& l : r.lines) EXPECT_EQ(l.find("夜班2026"), std::string::npos) << "no password in the output";

  const std::string config = configText();
  EXPECT_NE(config.find("<logined>1</logined>"), std::string::npos);
  EXPECT_NE(config.find("<password>sbx1:"), std::string::npos);
  EXPECT_EQ(fs::status(home_ / "config" / "roamview" / "secret.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(RoamviewRunTest, LiveVideoPlaysFromTheTestPlatformsMediaService) {
  // The platform's login service names its own media service; the platform ends with
  // this test (it is killed) or after its life time.
  Program platform(
      "/usr/bin/python3",
      {std::string(ROAMVIEW_SOURCE_DIR) + "/tests/test_platform/run_platform.py", "--lifetime", "60", "--live-road"},
      "", home_ / "platform");
  const int loginPort = startLivePlatform(platform);
  ASSERT_GT(loginPort, 0);
  const std::string shot = (home_ / "live.png").string();
  Program program(
      {"--server", "127.0.0.1:" + std::to_string(loginPort), "--user", "值班员", "--password-stdin", "--auto-login",
       "--open-channel", "1:0", "--exit-after", "4", "--json-status", "--screenshot", shot, "--no-single-instance"},
      "夜班2026\n", home_);
  const RunResult r = program.wait(30000);
  ASSERT_EQ(r.exitCode, 0);
  for (const char* step : {R"({"event":"status","text":"连接媒体服务成功（进度：30%）"})",
                           R"({"event":"status","text":"打开前端摄象头成功（进度：60%）"})",
                           R"({"event":"status","text":"请求视频成功（进度：90%）"})", R"({"event":"playing"})"})
    EXPECT_TRUE(r.has(step)) << step;
  // The status line reports a rate above nothing at the stream's 25 frames per second.
  bool flowing = false;
  for (const auto& l : r.lines)
    flowing |= l.find("Kbps--25F/s") != std::string::npos && l.find("\"0Kbps") == std::string::npos;
  EXPECT_TRUE(flowing);
  EXPECT_TRUE(r.has(R"("event":"screenshot")"));
  EXPECT_TRUE(fs::exists(shot));
  // One stream, one first picture, measured from the login start and from this stream's PLAY.
  int firstPictures = 0;
  for (const auto& l : r.lines) {
    if (l.find(R"("event":"first_picture")") == std::string::npos) continue;
    ++firstPictures;
    const long long sinceLogin = numberField(l, "since_login_ms");
    const long long sincePlay = numberField(l, "since_play_ms");
    EXPECT_GE(sincePlay, 0) << l;
    EXPECT_LE(sincePlay, sinceLogin) << l;
  }
  EXPECT_EQ(firstPictures, 1);
}

// The main job's camera command: the login service names the platform's own control
// service, and the platform's device-management service receives the cuPtz.
TEST_F(RoamviewRunTest, CameraCommandReachesThePlatformAndItsLineCarriesTheResult) {
  Program platform(
      "/usr/bin/python3",
      {std::string(ROAMVIEW_SOURCE_DIR) + "/tests/test_platform/run_platform.py", "--lifetime", "60", "--live-road"},
      "", home_ / "platform");
  const std::string ports = platform.readLine(20000);
  const size_t at = ports.find("\"login\": ");
  ASSERT_NE(at, std::string::npos) << ports;
  const int loginPort = std::atoi(ports.c_str() + at + 9);
  Program program({"--server", "127.0.0.1:" + std::to_string(loginPort), "--user", "值班员", "--password-stdin",
                   "--auto-login", "--open-channel", "1:0", "--camera-command", "3001", "--exit-after", "6",
                   "--json-status", "--no-single-instance"},
                  "夜班2026\n", home_);
  const RunResult r = program.wait(40000);
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.has(R"({"button":3001,"event":"camera_command","result":0})"));
  // The platform's event lines, until its cuPtz (bounded by readLine's deadline).
  std::string ptz;
  for (std::string line = platform.readLine(5000); !line.empty(); line = platform.readLine(5000)) {
    if (line.find("\"operation\": \"cuPtz\"") != std::string::npos) {
      ptz = line;
      break;
    }
  }
  ASSERT_FALSE(ptz.empty()) << "the platform received no cuPtz";
  EXPECT_NE(ptz.find("\"service\": \"dms\""), std::string::npos) << ptz;
  EXPECT_NE(ptz.find("\"body\": \"direct=1&step=3&clientid=1001&channelno=1&id=3201000101\""), std::string::npos)
      << ptz;
}

TEST_F(RoamviewRunTest, BoundedRunEndsAtOnceWhileAVideoRequestWaits) {
  const struct {
    const char* name;
    std::vector<std::string> rule;
    bool streamStarted;  // then its TEARDOWN is sent before the end
  } cases[] = {
      {"silent addCamera", {"--rule", R"({"service": "media", "op": "addCamera", "mode": "silent"})"}, false},
      {"silent addClient", {"--rule", R"({"service": "media", "op": "addClient", "mode": "silent"})"}, false},
      {"silent device connect",
       {"--live-control", "--http-misbehave", R"({"operation": "loginSvr", "mode": "silent", "service": "control"})"},
       true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {std::string(ROAMVIEW_SOURCE_DIR) + "/tests/test_platform/run_platform.py",
                                     "--lifetime", "60", "--live-road"};
    args.insert(args.end(), c.rule.begin(), c.rule.end());
    Program platform("/usr/bin/python3", args, "", home_ / "platform");
    const int loginPort = startLivePlatform(platform);
    ASSERT_GT(loginPort, 0) << c.name;
    Program program(
        {"--server", "127.0.0.1:" + std::to_string(loginPort), "--user", "值班员", "--password-stdin", "--auto-login",
         "--open-channel", "1:0", "--exit-after", "2", "--json-status", "--no-single-instance"},
        "夜班2026\n", home_);
    ASSERT_TRUE(readUntil(program, R"("event":"request")", 20000)) << c.name;
    ASSERT_TRUE(readUntil(program, R"({"event":"time_up"})", 20000)) << c.name;
    // The window goes at once; what is left gets a grace time of one second. The bound is
    // well below the waits the silent services hold the calls in (15 s and more), and leaves
    // a loaded machine (and the sanitizers' exit) time to end the process.
    const RunResult r = program.wait(5000);
    EXPECT_EQ(r.exitCode, 0) << c.name << ": the program ends soon after its time is up";
    EXPECT_TRUE(r.has(R"({"event":"end"})")) << c.name;
    bool tornDown = false;
    for (int i = 0; i < 50 && !tornDown; ++i) {
      const std::string line = platform.readLine(c.streamStarted ? 5000 : 200);
      if (line.empty()) break;
      tornDown = line.find("\"op\": \"TEARDOWN\"") != std::string::npos;
    }
    EXPECT_EQ(tornDown, c.streamStarted) << c.name;
  }
}

TEST_F(RoamviewRunTest, CancelledLoginWhileTheServiceIsSilentEndsAtOnce) {
  test::TestPlatform platform(test::TestPlatform::withRules({R"({"command": 4, "mode": "silent"})"}));
  ASSERT_TRUE(platform.running());
  Program program({"--server", "127.0.0.1:" + std::to_string(platform.loginPort()), "--user", "admin",
                   "--password-stdin", "--auto-login", "--exit-after", "1", "--json-status", "--no-single-instance"},
                  "admin123\n", home_);
  ASSERT_TRUE(platform.waitFor("\"command\": 4", 1, 20000)) << "the login waits for its answer";
  // The bounded run's end is the dialog's cancel.
  ASSERT_TRUE(readUntil(program, R"({"event":"time_up"})", 20000));
  // Well before the login's 10 s wait would end; a loaded machine (and the sanitizers' exit)
  // may take a few seconds to end the process.
  const RunResult r = program.wait(5000);
  EXPECT_EQ(r.exitCode, 1) << "ended soon after the cancel, not at the end of the login's wait";
  EXPECT_TRUE(r.has(R"("event":"login","ok":false)"));
  EXPECT_FALSE(r.has(R"("event":"message")")) << "an abandoned login shows nothing";
}

TEST_F(RoamviewRunTest, LoginDialogRepaintsOnARealDisplayWhileItsLoginWaits) {
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "needs Xvfb and ffmpeg";
  Program server("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "480x640x24", "-nolisten", "tcp"}, "",
                 home_ / "x");
  const std::string number = server.readLine(20000);
  ASSERT_FALSE(number.empty()) << "Xvfb started";
  const std::string display = ":" + number;
  test::TestPlatform platform(test::TestPlatform::withRules({R"({"command": 4, "mode": "silent"})"}));
  ASSERT_TRUE(platform.running());
  Program program(Program::binary(),
                  {"--server", "127.0.0.1:" + std::to_string(platform.loginPort()), "--user", "admin",
                   "--password-stdin", "--auto-login", "--exit-after", "12", "--json-status", "--no-single-instance"},
                  "admin123\n", home_, display);
  ASSERT_TRUE(platform.waitFor("\"command\": 4", 1, 20000)) << "the login waits for its answer";

  // What the screen shows now, while the road waits: the dialog drawn, not a blank window.
  const std::string shots = std::string(ROAMVIEW_BINARY_DIR) + "/app_screens";
  fs::create_directories(shots);
  const std::string raw = (home_ / "screen.rgb").string();
  for (const std::vector<std::string>& out : {std::vector<std::string>{"-f", "rawvideo", "-pix_fmt", "rgb24", raw},
                                              std::vector<std::string>{shots + "/login_waiting_xvfb_480x640.png"}}) {
    std::vector<std::string> args = {"-loglevel", "error", "-y",    "-f",        "x11grab", "-video_size",
                                     "480x640",   "-i",    display, "-frames:v", "1"};
    args.insert(args.end(), out.begin(), out.end());
    EXPECT_EQ(Program("/usr/bin/ffmpeg", args, "", home_ / "ffmpeg").wait(20000).exitCode, 0);
  }
  std::ifstream in(raw, std::ios::binary);
  const std::string pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(pixels.size(), 480u * 640u * 3u);
  size_t titleBlue = 0, fieldWhite = 0;
  for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
    const int r = static_cast<uint8_t>(pixels[i]), g = static_cast<uint8_t>(pixels[i + 1]),
              b = static_cast<uint8_t>(pixels[i + 2]);
    if (i < size_t{480} * 17 * 3 && b > r + 0x30 && b > 0x50) ++titleBlue;  // the title bar's gradient
    if (r > 0xf0 && g > 0xf0 && b > 0xf0) ++fieldWhite;                     // the input fields
  }
  EXPECT_GT(titleBlue, 480u * 17u / 2) << "the title bar is drawn";
  EXPECT_GT(fieldWhite, 4u * 200u * 10u) << "the four fields are drawn";
}

TEST_F(RoamviewRunTest, RefusedLoginEndsWithItsMessageAndCode) {
  test::TestPlatform platform;
  ASSERT_TRUE(platform.running());
  Program program({"--server", "127.0.0.1:" + std::to_string(platform.loginPort()), "--user", "admin",
                   "--password-stdin", "--auto-login", "--json-status", "--no-single-instance"},
                  "wrong\n", home_);
  const RunResult r = program.wait(20000);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.has(R"({"event":"message","text":"密码错误."})"));
  EXPECT_TRUE(r.has(R"("event":"login","ok":false)"));
  EXPECT_FALSE(fs::exists(home_ / "config" / "roamview" / "nev.conf"));
  EXPECT_FALSE(r.has(R"("event":"view")")) << "the main dialog is never built";
}

TEST_F(RoamviewRunTest, SecondInstanceBringsTheFirstToTheFrontAndEnds) {
  // The first claims the guard before it shows its login dialog: once that line is out, the
  // guard is held, however slowly the machine started it.
  Program first({"--exit-after", "10", "--json-status"}, "", home_);
  bool holdsTheGuard = false;
  while (!holdsTheGuard) {
    const std::string line = first.readLine(30000);
    if (line.empty()) break;
    holdsTheGuard = line.find(R"("event":"login_dialog")") != std::string::npos;
  }
  ASSERT_TRUE(holdsTheGuard);
  Program second({"--json-status"}, "", home_);
  const RunResult r = second.wait(15000);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.has(R"({"event":"already_running"})"));
  EXPECT_FALSE(r.has("login_dialog"));
  // The first one's bounded run ends its login dialog, which ends the program.
  const RunResult f = first.wait(15000);
  EXPECT_EQ(f.exitCode, 1);
  EXPECT_TRUE(f.has(R"({"event":"time_up"})"));
}

TEST_F(RoamviewRunTest, UnknownOptionIsRefused) {
  Program program({"--password", "in-the-clear"}, "", home_);
  EXPECT_EQ(program.wait(10000).exitCode, 64);
}

}  // namespace
}  // namespace rv
