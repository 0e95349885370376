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

const std::string kProbe = std::string(ROAMVIEW_BINARY_DIR) + "/tools/ptz-probe/ptz-probe";

// Runs the probe with `input` on standard input; its standard output and exit status.
std::string run(const std::string& args, const std::string& inputFile, int& status) {
  const std::string command = kProbe + " " + args + " < " + inputFile + " 2>/dev/null";
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, f) != nullptr) out += buf;
    status = ::pclose(f);
  }
  return out;
}

TEST(PtzProbeTest, PrintsEachStepAndSendsTheCommands) {
  if (::access(kProbe.c_str(), X_OK) != 0) GTEST_SKIP() << "ptz-probe not built";
  test::CommandPlatform p;
  ASSERT_TRUE(p.running());
  const std::string scenario = std::string(ROAMVIEW_SOURCE_DIR) + "/tests/platform/scenarios/default.json";
  int status = -1;
  const std::string port = std::to_string(p.controlPort());
  const std::string out = run("127.0.0.1 " + port + " 3201000101 1 left 3 zoom-in", scenario, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "{\"step\": \"connect\", \"result\": 1}\n"
            "{\"step\": \"open\", \"result\": 1}\n"
            "{\"step\": \"left\", \"direction\": 3, \"step_size\": 3, \"result\": 0}\n"
            "{\"step\": \"zoom-in\", \"operation\": 15, \"type\": 1, \"result\": 0}\n");
  ASSERT_TRUE(p.waitForRequest("cuCameraOperation"));
  EXPECT_EQ(p.requests("cuPtz")[0].body, "direct=3&step=3&clientid=1001&channelno=1&id=3201000101");
  EXPECT_EQ(p.count("\"userpsw_ok\": true"), 1u) << "the scenario's password went out";

  const std::string line = ::testing::TempDir() + "/ptz_probe_line.txt";
  std::ofstream(line) << "127.0.0.1 8101 dvr-east east-pass\n";
  const std::string second = run("127.0.0.1 " + port + " 3201000101 2 down 1", line, status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(second.find("{\"step\": \"down\", \"direction\": 2, \"step_size\": 1, \"result\": 0}"), std::string::npos)
      << second;

  EXPECT_NE(run("127.0.0.1 " + port + " 3201000101", scenario, status), "x");
  EXPECT_NE(status, 0) << "no command: usage";
  EXPECT_EQ(run("127.0.0.1 " + port + " 9999 1 left", scenario, status), "");
  EXPECT_NE(status, 0) << "a device the scenario lacks";
}

}  // namespace
}  // namespace rv
