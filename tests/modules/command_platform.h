#pragma once
// Runs the test platform (tests/test_platform/run_platform.py) with its control and
// device-management services as a child process on loopback, reads the ports it bound
// from its first line and keeps its event lines; the requests it recorded come back as
// records. The platform ends when this object closes its standard input; one that does not
// end within 3 s is killed.

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"

namespace rv::test {

// One request the platform recorded.
struct PlatformRequest {
  std::string service;
  int connection = 0;
  std::string operation;
  std::string body;  // the form body, the password masked
  std::string uri;
  int64_t sequence = 0;
  int64_t session = 0;
  int64_t id = 0;
  std::string unit;
};

class CommandPlatform {
 public:
  struct Options {
    bool sameLayout = false;             // the device-management service on the control port
    std::vector<std::string> misbehave;  // --http-misbehave rules
    int lifetimeSeconds = 120;
    // Another peer that takes the same start options and prints the same ports and request
    // lines (tests/modules/independent_ptz_peer.py), with its own further arguments.
    std::string peerScript;
    std::vector<std::string> peerArgs;
  };

  CommandPlatform() : CommandPlatform(Options{}) {}
  explicit CommandPlatform(const Options& options) {
    const std::string script = options.peerScript.empty()
                                   ? std::string(ROAMVIEW_SOURCE_DIR) + "/tests/test_platform/run_platform.py"
                                   : options.peerScript;
    std::vector<std::string> args = {"python3",
                                     script,
                                     "--stop-on-stdin-eof",
                                     "--lifetime",
                                     std::to_string(options.lifetimeSeconds),
                                     "--control-layout",
                                     options.sameLayout ? "same" : "separate"};
    for (const auto& m : options.misbehave) {
      args.push_back("--http-misbehave");
      args.push_back(m);
    }
    args.insert(args.end(), options.peerArgs.begin(), options.peerArgs.end());
    if (!child_.start(std::move(args))) return;
    const std::string first = child_.firstLine(std::chrono::seconds(20));
    controlPort_ = portOf(first, "control");
    dmsPort_ = portOf(first, "dms");
  }

  CommandPlatform(const CommandPlatform&) = delete;
  CommandPlatform& operator=(const CommandPlatform&) = delete;

  bool running() const { return controlPort_ > 0 && dmsPort_ > 0; }
  int controlPort() const { return controlPort_; }
  int dmsPort() const { return dmsPort_; }

  // What the platform wrote so far. The platform writes a request's event before it
  // answers, so once the client has its answer these hold the request (the sync makes sure
  // the reader has taken in every line written so far). Requests that were sent without
  // waiting for the answer need waitForRequest.
  std::vector<std::string> events() {
    child_.sync(kSyncLimit);
    return child_.lines();
  }
  size_t count(std::string_view needle) {
    child_.sync(kSyncLimit);
    return child_.count(needle);
  }
  bool waitFor(std::string_view needle, size_t n = 1, int timeoutMs = 10000) {
    return child_.waitFor(needle, n, std::chrono::milliseconds(timeoutMs));
  }
  // Waits until n requests of this operation are recorded.
  bool waitForRequest(std::string_view operation, size_t n = 1, int timeoutMs = 10000) {
    return waitFor("\"operation\": \"" + std::string(operation) + "\"", n, timeoutMs);
  }

  // Every recorded request, in order of arrival.
  std::vector<PlatformRequest> requests() {
    std::vector<PlatformRequest> out;
    for (const std::string& l : events()) {
      if (l.find("\"event\": \"request\"") == std::string::npos) continue;
      PlatformRequest r;
      r.service = textOf(l, "service");
      r.connection = static_cast<int>(numberOf(l, "connection"));
      r.operation = textOf(l, "operation");
      r.body = textOf(l, "body");
      r.uri = textOf(l, "uri");
      r.sequence = numberOf(l, "sequence");
      r.session = numberOf(l, "session");
      r.id = numberOf(l, "id");
      r.unit = textOf(l, "unit");
      out.push_back(r);
    }
    return out;
  }
  std::vector<PlatformRequest> requests(std::string_view operation) {
    std::vector<PlatformRequest> out;
    for (auto& r : requests())
      if (r.operation == operation) out.push_back(r);
    return out;
  }

 private:
  static int portOf(const std::string& line, const char* name) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex(std::string("\"") + name + "\": *([0-9]+)"))) return std::stoi(m[1]);
    return 0;
  }
  // The value of a top-level text field (first occurrence; JSON escapes left as they are
  // but for \" and \\).
  static std::string textOf(const std::string& line, const std::string& key) {
    const std::string open = "\"" + key + "\": \"";
    const size_t at = line.find(open);
    if (at == std::string::npos) return {};
    std::string v;
    for (size_t i = at + open.size(); i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        v += line[++i];
      } else if (line[i] == '"') {
        break;
      } else {
        v += line[i];
      }
    }
    return v;
  }
  static int64_t numberOf(const std::string& line, const std::string& key) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex("\"" + key + "\": (-?[0-9]+)"))) return std::stoll(m[1]);
    return -1;
  }

  static constexpr std::chrono::milliseconds kSyncLimit{10000};

  LineChildProcess child_;
  int controlPort_ = 0;
  int dmsPort_ = 0;
};

}  // namespace rv::test
