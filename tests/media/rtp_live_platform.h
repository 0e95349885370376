#pragma once
// The whole test platform (tests/test_platform/run_platform.py) as a child process for the live
// road's tests: login, media, RTSP and RTP stream services on loopback, with the login
// service naming the platform's own media service. Keeps its event lines; ends when this
// object closes its standard input (killed by its pid after 3 s otherwise).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace rv::test {

class LivePlatform {
 public:
  struct Options {
    std::vector<std::string> streamRules;  // see tests/test_platform/testplatform/stream_service.py
    std::vector<std::string> rules;        // media/RTSP rules, see service_rules.py
    int repeat = 0;
    std::string scenarioJson;  // empty: the default scenario
  };

  LivePlatform() : LivePlatform(Options()) {}
  explicit LivePlatform(const Options& o) {
    std::vector<std::string> args = {"python3",
                                     std::string(ROAMVIEW_SOURCE_DIR) + "/tests/test_platform/run_platform.py",
                                     "--stop-on-stdin-eof",
                                     "--lifetime",
                                     "120",
                                     "--live-road",
                                     "--stream-repeat",
                                     std::to_string(o.repeat)};
    if (!o.scenarioJson.empty()) {
      char dir[] = "/tmp/rv-live-XXXXXX";
      if (::mkdtemp(dir) != nullptr) {
        dir_ = dir;
        std::ofstream(dir_ + "/scenario.json") << o.scenarioJson;
        args.push_back("--scenario");
        args.push_back(dir_ + "/scenario.json");
      }
    }
    for (const auto& r : o.streamRules) {
      args.push_back("--stream-rule");
      args.push_back(r);
    }
    for (const auto& r : o.rules) {
      args.push_back("--rule");
      args.push_back(r);
    }
    if (!child_.start(std::move(args))) return;
    ports_ = child_.firstLine(std::chrono::seconds(60));
  }

  ~LivePlatform() {
    child_.end();  // before its scenario file goes
    if (!dir_.empty()) {
      std::remove((dir_ + "/scenario.json").c_str());
      ::rmdir(dir_.c_str());
    }
  }
  LivePlatform(const LivePlatform&) = delete;
  LivePlatform& operator=(const LivePlatform&) = delete;

  // A port from the first line, {"ports": {"login": N, ...}}; 0 when missing.
  int port(const std::string& name) const {
    const size_t at = ports_.find("\"" + name + "\": ");
    return at == std::string::npos ? 0 : std::atoi(ports_.c_str() + at + name.size() + 4);
  }
  bool running() const { return port("login") > 0 && port("stream") > 0; }

  // The first event line holding every needle, waiting up to timeoutMs; empty when none.
  std::string waitLine(const std::vector<std::string>& needles, int timeoutMs = 10000, size_t nth = 1) {
    std::string found;
    child_.waitUntil(std::chrono::milliseconds(timeoutMs), [&](const std::vector<std::string>& lines, bool) {
      size_t seen = 0;
      for (const auto& l : lines) {
        bool all = true;
        for (const auto& n : needles) all = all && l.find(n) != std::string::npos;
        if (all && ++seen == nth) {
          found = l;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Event lines containing needle, once every line written so far is read (the platform
  // writes a request's event before it answers; connects and closes need a wait).
  size_t count(const std::string& needle) {
    child_.sync(std::chrono::seconds(10));
    return child_.count(needle);
  }

  // A text or number field of a JSON event line (flat keys only).
  static std::string field(const std::string& line, const std::string& key) {
    const std::string k = "\"" + key + "\": ";
    const size_t at = line.find(k);
    if (at == std::string::npos) return {};
    size_t from = at + k.size();
    if (from < line.size() && line[from] == '"') {
      const size_t end = line.find('"', from + 1);
      return line.substr(from + 1, end - from - 1);
    }
    size_t end = line.find_first_of(",}", from);
    return line.substr(from, end - from);
  }

 private:
  LineChildProcess child_;
  std::string dir_;
  std::string ports_;
};

}  // namespace rv::test
