#pragma once
// The test platform for the platform-client tests: its login service, a named scenario and
// the login and command misbehaviour rules; see tests/support/test_platform.h.

#include <string>
#include <vector>

#include "tests/support/test_platform.h"

namespace rv::test {

class TestPlatform : public PlatformProcess {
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
  explicit TestPlatform(const Options& options) : PlatformProcess(start(options)) {}

  bool running() const { return loginPort() > 0; }
  int loginPort() const { return port("login"); }

 private:
  static PlatformProcess::Options start(const Options& options) {
    PlatformProcess::Options o;
    o.lifetimeSeconds = options.lifetimeSeconds;
    if (!options.scenario.empty()) o.args = {"--scenario", options.scenario};
    for (const auto& m : options.misbehave) {
      o.args.push_back("--misbehave");
      o.args.push_back(m);
    }
    return o;
  }
};

}  // namespace rv::test
