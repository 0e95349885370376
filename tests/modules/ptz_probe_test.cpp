// The ptz-probe tool against the test platform: usage, credentials from a scenario or a
// line on standard input, one JSON line per step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/modules/command_platform.h"

namespace rv {
namespace {

// The tool is looked up in the build tree, and the tests here check that it is executable first,
// so a build without it skips them instead of failing them.
const std::string kProbe = std::string(ROAMVIEW_BINARY_DIR) + "/tools/ptz-probe/ptz-probe";

// Runs the probe with `input` on standard input; its standard output and exit status.
std::string run(const std::string& args, const std::string& inputFile, int& status) {
  // The shell splits `args` into words and does both redirections. Diagnostics are thrown away, so
  // the returned text is standard output alone and can be compared as a whole.
  const std::string command = kProbe + " " + args + " < " + inputFile + " 2>/dev/null";
  std::string out;
  // When popen fails, `status` keeps the caller's value. Callers start it at -1, so a probe that
  // never launched is not taken for exit 0.
  if (FILE* f = ::popen(command.c_str(), "r")) {
    // A line longer than 511 characters comes in several reads and is joined again by the append,
    // so the buffer size does not limit the output.
    char buf[512];
    while (std::fgets(buf, sizeof buf, f) != nullptr) out += buf;
    // pclose gives the wait status, not the plain exit code: exit 1 arrives as 256 on Linux. That
    // is why the tests compare it only with zero.
    status = ::pclose(f);
  }
  return out;
}

TEST(PtzProbeTest, PrintsEachStepAndSendsTheCommands) {
  if (::access(kProbe.c_str(), X_OK) != 0) GTEST_SKIP() << "ptz-probe not built";
  test::CommandPlatform p;
  ASSERT_TRUE(p.running());
  const std::string scenario = std::string(ROAMVIEW_SOURCE_DIR) + "/tests/test_platform/scenarios/default.json";
  int status = -1;
  const std::string port = std::to_string(p.controlPort());
  // After the port come the device id, the channel and the commands. A number after a direction is
  // its step, so `left 3` prints step_size 3 and sends direct=3&step=3.
  const std::string out = run("127.0.0.1 " + port + " 3201000101 1 left 3 zoom-in", scenario, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "{\"step\": \"connect\", \"result\": 1}\n"
            "{\"step\": \"open\", \"result\": 1}\n"
            "{\"step\": \"left\", \"direction\": 3, \"step_size\": 3, \"result\": 0}\n"
            "{\"step\": \"zoom-in\", \"operation\": 15, \"type\": 1, \"result\": 0}\n");
  // zoom-in is the last command, so once its request is recorded the earlier `left` should be too,
  // and the first cuPtz entry can be read.
  ASSERT_TRUE(p.waitForRequest("cuCameraOperation"));
  EXPECT_EQ(p.requests("cuPtz")[0].body, "direct=3&step=3&clientid=1001&channelno=1&id=3201000101");
  EXPECT_EQ(p.count("\"userpsw_ok\": true"), 1u) << "the scenario's password went out";

  const std::string line = ::testing::TempDir() + "/ptz_probe_line.txt";
  // The stream is a temporary that closes at the end of this statement, so the line is on disk
  // before the probe opens the file.
  std::ofstream(line) << "127.0.0.1 8101 dvr-east east-pass\n";
  const std::string second = run("127.0.0.1 " + port + " 3201000101 2 down 1", line, status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(second.find("{\"step\": \"down\", \"direction\": 2, \"step_size\": 1, \"result\": 0}"), std::string::npos)
      << second;

  EXPECT_NE(run("127.0.0.1 " + port + " 3201000101", scenario, status), "x");
  EXPECT_NE(status, 0) << "no command: usage";
  // Not even the connect line is printed: an unknown device ends the run before its first step.
  EXPECT_EQ(run("127.0.0.1 " + port + " 9999 1 left", scenario, status), "");
  EXPECT_NE(status, 0) << "a device the scenario lacks";
}

}  // namespace
}  // namespace rv

namespace rv {
namespace {

std::string scenarioFile() { return std::string(ROAMVIEW_SOURCE_DIR) + "/tests/test_platform/scenarios/default.json"; }

// The probe's lines for `commands` against a platform in the given layout.
std::string probe(test::CommandPlatform& p, const std::string& commands, int& status) {
  // Device and channel are fixed here, so a test varies only its commands. The port comes from
  // `p`, which ties each run to the platform its test started.
  return run("127.0.0.1 " + std::to_string(p.controlPort()) + " 3201000101 1 " + commands, scenarioFile(), status);
}

// The parameter selects the platform's layout, and each test of the fixture runs once with either
// value. A skip in SetUp keeps the test body from running at all.
class PtzProbeLayoutTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (::access(kProbe.c_str(), X_OK) != 0) GTEST_SKIP() << "ptz-probe not built";
  }
  // Each `misbehave` entry is a JSON rule naming an operation, a mode and how many times it
  // applies. With the default empty list the platform answers normally.
  test::CommandPlatform::Options options(std::vector<std::string> misbehave = {}) {
    test::CommandPlatform::Options o;
    o.sameLayout = GetParam();
    o.misbehave = std::move(misbehave);
    return o;
  }
};

// Both reopens print agent 1 and result 1, meaning the live agent was kept. The presses give no
// step, so step_size 3 is the default.
TEST_P(PtzProbeLayoutTest, PressesWithReopenBetweenThemAreOneLoginAndThreeCommands) {
  test::CommandPlatform p(options());
  ASSERT_TRUE(p.running());
  int status = -1;
  const std::string out = probe(p, "up reopen left reopen down", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "{\"step\": \"connect\", \"result\": 1}\n"
            "{\"step\": \"open\", \"result\": 1}\n"
            "{\"step\": \"up\", \"direction\": 1, \"step_size\": 3, \"result\": 0}\n"
            "{\"step\": \"reopen\", \"agent\": 1, \"result\": 1}\n"
            "{\"step\": \"left\", \"direction\": 3, \"step_size\": 3, \"result\": 0}\n"
            "{\"step\": \"reopen\", \"agent\": 1, \"result\": 1}\n"
            "{\"step\": \"down\", \"direction\": 2, \"step_size\": 3, \"result\": 0}\n");
  // A result 0 means the platform answered, so the requests are recorded by now.
  EXPECT_EQ(p.requests("cuPtz").size(), 3u);
  // These requests set up a session. One of each shows that reopen did not quietly log in again,
  // which the printed lines alone would not prove.
  for (const char* once : {"loginSvr", "dmsAddClient", "cuConnectToDMS", "addDvr", "dmsGrantClient"}) {
    EXPECT_EQ(p.requests(once).size(), 1u) << once;
  }
}

TEST_P(PtzProbeLayoutTest, LinkDroppedAfterACommandIsReplacedAtTheNextReopen) {
  // The platform takes the first cuPtz and drops the link instead of answering it.
  test::CommandPlatform p(options({R"({"operation": "cuPtz", "mode": "close", "times": 1})"}));
  ASSERT_TRUE(p.running());
  int status = -1;
  const std::string out = probe(p, "up reopen left", status);
  // A press that fails is reported in its own line and does not change the exit status, so the
  // status is 0 even with a result 7 in the output.
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("{\"step\": \"up\", \"direction\": 1, \"step_size\": 3, \"result\": 7}"), std::string::npos)
      << "the link closed before the platform answered: " << out;
  EXPECT_NE(out.find("{\"step\": \"reopen\", \"agent\": 2, \"result\": 2}"), std::string::npos)
      << "a new agent, opened anew: " << out;
  EXPECT_NE(out.find("{\"step\": \"left\", \"direction\": 3, \"step_size\": 3, \"result\": 0}"), std::string::npos)
      << out;
  // The unanswered press was still recorded before the link went, so entry 0 is `up` and entry 1
  // is `left`, sent by the second agent. The client id moves from 1001 to 1002 with the new login.
  const auto ptz = p.requests("cuPtz");
  ASSERT_EQ(ptz.size(), 2u);
  EXPECT_EQ(ptz[1].body, "direct=3&step=3&clientid=1002&channelno=1&id=3201000101") << "the new login's client id";
  EXPECT_EQ(p.requests("loginSvr").size(), 2u);
  EXPECT_EQ(p.requests("dmsGrantClient").size(), 2u) << "the grants went with the old agent";
}

// Without reopen the press goes to the agent whose link dropped: it arrives or says it did not.
TEST_P(PtzProbeLayoutTest, PressOnADroppedLinkWithoutReopenReportsAFailure) {
  // Each mode gets a new platform, because the rule fires only once and the request counts must
  // start from zero.
  for (const char* mode : {"close", "drop"}) {
    SCOPED_TRACE(mode);
    test::CommandPlatform p(options({std::string(R"({"operation": "cuPtz", "times": 1, "mode": ")") + mode + "\"}"}));
    ASSERT_TRUE(p.running());
    int status = -1;
    const std::string out = probe(p, "up left", status);
    EXPECT_EQ(status, 0);
    const std::string left = "{\"step\": \"left\", \"direction\": 3, \"step_size\": 3, \"result\": ";
    const size_t at = out.find(left);
    ASSERT_NE(at, std::string::npos) << out;
    // atoi stops at the closing brace, so `7}` gives 7.
    const int result = std::atoi(out.c_str() + at + left.size());
    // Whether the client has noticed the lost link when `left` is sent depends on timing, so both
    // outcomes are accepted. A result 0 must be backed by a second recorded cuPtz; anything else
    // must be 7.
    if (result == 0) {
      EXPECT_EQ(p.requests("cuPtz").size(), 2u) << "a press reported sent arrived";
    } else {
      EXPECT_EQ(result, 7) << out;
    }
  }
}

// The outer `param` is GoogleTest's description of the instance and the inner one is the bool,
// which becomes a readable suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Layouts, PtzProbeLayoutTest, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "SameLayout" : "SeparateLayout"; });

}  // namespace
}  // namespace rv

namespace rv {
namespace {

// The same presses against a peer written apart from both the client and the test platform.
class PtzProbeIndependentPeerTest : public PtzProbeLayoutTest {
 protected:
  // options() already carries the layout from the parameter, so the peer runs in both layouts too.
  // Only the script and its arguments are added.
  test::CommandPlatform::Options peer(std::vector<std::string> args = {}) {
    test::CommandPlatform::Options o = options();
    o.peerScript = std::string(ROAMVIEW_SOURCE_DIR) + "/tests/modules/independent_ptz_peer.py";
    o.peerArgs = std::move(args);
    return o;
  }
};

TEST_P(PtzProbeIndependentPeerTest, PressesWithReopenAreOneLoginAndThreeCommands) {
  test::CommandPlatform p(peer());
  ASSERT_TRUE(p.running());
  int status = -1;
  const std::string out = probe(p, "up reopen zoom-in reopen down", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "{\"step\": \"connect\", \"result\": 1}\n"
            "{\"step\": \"open\", \"result\": 1}\n"
            "{\"step\": \"up\", \"direction\": 1, \"step_size\": 3, \"result\": 0}\n"
            "{\"step\": \"reopen\", \"agent\": 1, \"result\": 1}\n"
            "{\"step\": \"zoom-in\", \"operation\": 15, \"type\": 1, \"result\": 0}\n"
            "{\"step\": \"reopen\", \"agent\": 1, \"result\": 1}\n"
            "{\"step\": \"down\", \"direction\": 2, \"step_size\": 3, \"result\": 0}\n");
  const auto login = p.requests("loginSvr");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(p.requests("dmsAddClient").size(), 1u);
  // Of the three commands, zoom-in travels as cuCameraOperation, which leaves two cuPtz entries: 0
  // is `up` and 1 is `down`.
  const auto ptz = p.requests("cuPtz");
  ASSERT_EQ(ptz.size(), 2u);
  EXPECT_EQ(ptz[0].service, GetParam() ? "control" : "dms") << "the management link went to the second address";
  // Commands use a connection of their own even in the same layout, where login and commands reach
  // the same service.
  EXPECT_NE(ptz[0].connection, login[0].connection);
  // This peer hands out 2001 where the test platform hands out 1001, so a client id fixed in the
  // client would fail one of the two suites.
  EXPECT_EQ(ptz[1].body, "direct=2&step=3&clientid=2001&channelno=1&id=3201000101");
  EXPECT_EQ(p.requests("cuCameraOperation").size(), 1u);
}

TEST_P(PtzProbeIndependentPeerTest, LinkDroppedAfterACommandIsReplacedAtTheNextReopen) {
  // The peer drops the link after the first press: `up` and `left` both give 7, reopen brings
  // agent 2, and `right` succeeds. Three presses therefore leave two records.
  test::CommandPlatform p(peer({"--drop-after-ptz", "1"}));
  ASSERT_TRUE(p.running());
  int status = -1;
  const std::string out = probe(p, "up left reopen right", status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("{\"step\": \"up\", \"direction\": 1, \"step_size\": 3, \"result\": 7}"), std::string::npos)
      << out;
  EXPECT_NE(out.find("{\"step\": \"left\", \"direction\": 3, \"step_size\": 3, \"result\": 7}"), std::string::npos)
      << "no reopen: the dropped link reports the failure: " << out;
  EXPECT_NE(out.find("{\"step\": \"reopen\", \"agent\": 2, \"result\": 2}"), std::string::npos) << out;
  EXPECT_NE(out.find("{\"step\": \"right\", \"direction\": 4, \"step_size\": 3, \"result\": 0}"), std::string::npos)
      << out;
  const auto ptz = p.requests("cuPtz");
  ASSERT_EQ(ptz.size(), 2u) << "the press on the dropped link never reached the peer";
  EXPECT_EQ(ptz[1].body, "direct=4&step=3&clientid=2002&channelno=1&id=3201000101");
  EXPECT_EQ(p.requests("loginSvr").size(), 2u);
}

// Parameterised tests are not inherited from the base fixture's instantiation, so this fixture
// needs its own.
INSTANTIATE_TEST_SUITE_P(Layouts, PtzProbeIndependentPeerTest, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "SameLayout" : "SeparateLayout"; });

}  // namespace
}  // namespace rv
