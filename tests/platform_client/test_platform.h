#pragma once
// Runs the test platform (tests/test_platform/run_platform.py) as a child process on loopback:
// reads the ports it bound from its first output line and keeps its event lines. The
// platform ends when this object closes its standard input (or, at the latest, after its
// life time); a platform that does not end within 3 s is killed.

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"

namespace rv::test {

class TestPlatform {
 public:
  struct Options {
    std::vector<std::string> misbehave;  // JSON rules, see tests/test_platform/README.md
    std::string scenario;                // empty: the default scenario
    int lifetimeSeconds = 90;
  };

  static Options withRules(std::vector<std::string> rules) {
    Options o;
    o.misbehave = std::move(rules);
    return o;
  }

  TestPlatform() : TestPlatform(Options{}) {}
  explicit TestPlatform(const Options& options) {
    std::vector<std::string> args = {"python3",
                                     std::string(ROAMVIEW_SOURCE_DIR) + "/tests/test_platform/run_platform.py",
                                     "--stop-on-stdin-eof", "--lifetime", std::to_string(options.lifetimeSeconds)};
    if (!options.scenario.empty()) {
      args.push_back("--scenario");
      args.push_back(options.scenario);
    }
    for (const auto& m : options.misbehave) {
      args.push_back("--misbehave");
      args.push_back(m);
    }
    if (!child_.start(std::move(args))) return;
    const std::string first = child_.firstLine(std::chrono::seconds(20));
    const size_t at = first.find("\"login\":");
    if (at != std::string::npos) loginPort_ = std::atoi(first.c_str() + at + 8);
  }

  TestPlatform(const TestPlatform&) = delete;
  TestPlatform& operator=(const TestPlatform&) = delete;

  bool running() const { return loginPort_ > 0; }
  int loginPort() const { return loginPort_; }

  // What the platform wrote so far. The platform writes a request's event before it
  // answers, so once the client has its answer these hold the request (the sync makes sure
  // the reader has taken in every line written so far). Connects, closes and requests sent
  // without waiting for the answer need waitFor.
  std::vector<std::string> events() {
    child_.sync(kSyncLimit);
    return child_.lines();
  }
  size_t count(std::string_view needle) {
    child_.sync(kSyncLimit);
    return child_.count(needle);
  }
  // Waits until at least n event lines contain needle.
  bool waitFor(std::string_view needle, size_t n = 1, int timeoutMs = 10000) {
    return child_.waitFor(needle, n, std::chrono::milliseconds(timeoutMs));
  }

 private:
  static constexpr std::chrono::milliseconds kSyncLimit{10000};

  LineChildProcess child_;
  int loginPort_ = 0;
};

}  // namespace rv::test
