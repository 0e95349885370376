#pragma once
// The whole test platform for the live road's tests (see tests/support/test_platform.h):
// login, media, RTSP and RTP stream services on loopback, with the login service naming
// the platform's own media service.

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/test_platform.h"

namespace rv::test {

class LivePlatform : public PlatformProcess {
 public:
  struct Options {
    std::vector<std::string> streamRules;  // see tests/test_platform/testplatform/stream_service.py
    std::vector<std::string> rules;        // media/RTSP rules, see service_rules.py
    int repeat = 0;
    std::string scenarioJson;  // empty: the default scenario
  };

  LivePlatform() : LivePlatform(Options()) {}
  explicit LivePlatform(const Options& o) : PlatformProcess(start(o)) {}

  bool running() const { return port("login") > 0 && port("stream") > 0; }

 private:
  static PlatformProcess::Options start(const Options& o) {
    PlatformProcess::Options p;
    p.scenarioJson = o.scenarioJson;
    p.portsWait = std::chrono::seconds(60);
    p.args = {"--live-road", "--stream-repeat", std::to_string(o.repeat)};
    for (const auto& r : o.streamRules) {
      p.args.push_back("--stream-rule");
      p.args.push_back(r);
    }
    for (const auto& r : o.rules) {
      p.args.push_back("--rule");
      p.args.push_back(r);
    }
    return p;
  }
};

}  // namespace rv::test
