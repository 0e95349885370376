#pragma once
// The test platform (tests/test_platform/run_platform.py), or a peer that takes the same start
// options and prints the same lines, as a child process on loopback: it reads the ports the
// platform bound from its first output line and keeps its event lines. A scenario given as
// JSON and the record file live in a directory of their own that goes with this object.
// The platform ends when this object closes its standard input (or, at the latest, after
// its life time); one that does not end within 3 s is killed. The suites' fixtures build on
// this one and add only what they read differently.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"

namespace rv::test {

class PlatformProcess {
 public:
  struct Options {
    std::vector<std::string> args;  // after --stop-on-stdin-eof and --lifetime
    int lifetimeSeconds = 120;
    std::string script;        // empty: the test platform itself
    std::string scenarioJson;  // non-empty: written to a file and passed as --scenario
    bool record = false;       // pass --record with a file of its own (recordPath())
    std::chrono::milliseconds portsWait{20000};
  };

  explicit PlatformProcess(const Options& o) {
    std::vector<std::string> args = {
        "python3",
        o.script.empty() ? std::string(ROAMVIEW_SOURCE_DIR) + "/tests/test_platform/run_platform.py" : o.script,
        "--stop-on-stdin-eof", "--lifetime", std::to_string(o.lifetimeSeconds)};
    if (!o.scenarioJson.empty() || o.record) {
      char dir[] = "/tmp/rv-platform-XXXXXX";
      if (::mkdtemp(dir) == nullptr) return;
      dir_ = dir;
    }
    if (!o.scenarioJson.empty()) {
      std::ofstream(scenarioPath()) << o.scenarioJson;
      args.push_back("--scenario");
      args.push_back(scenarioPath());
    }
    if (o.record) {
      recordPath_ = dir_ + "/requests.jsonl";
      args.push_back("--record");
      args.push_back(recordPath_);
    }
    args.insert(args.end(), o.args.begin(), o.args.end());
    if (!child_.start(std::move(args))) return;
    ports_ = child_.firstLine(o.portsWait);
  }

  ~PlatformProcess() {
    child_.end();  // before its files go
    if (dir_.empty()) return;
    if (!recordPath_.empty()) std::remove(recordPath_.c_str());
    std::remove(scenarioPath().c_str());
    ::rmdir(dir_.c_str());
  }

  PlatformProcess(const PlatformProcess&) = delete;
  PlatformProcess& operator=(const PlatformProcess&) = delete;

  // A port from the first line, {"ports": {"login": N, ...}}; 0 when missing.
  int port(std::string_view name) const {
    std::smatch m;
    if (std::regex_search(ports_, m, std::regex("\"" + std::string(name) + "\": *([0-9]+)"))) return std::stoi(m[1]);
    return 0;
  }
  const std::string& recordPath() const { return recordPath_; }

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
  // The nth event line holding every needle, waiting up to timeoutMs; empty when none.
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

  // Opens the gate a "hold" rule's reply waits behind ("until": "release").
  bool release(const std::string& gate) { return child_.tell("release " + gate); }

  // A text or number field of a JSON event line (flat keys only, escapes left as they are).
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
  std::string scenarioPath() const { return dir_ + "/scenario.json"; }

  static constexpr std::chrono::milliseconds kSyncLimit{10000};

  std::string dir_;
  std::string recordPath_;
  std::string ports_;
  LineChildProcess child_;
};

}  // namespace rv::test
