#pragma once
// The test platform with its control and device-management services (see
// tests/support/test_platform.h); the requests it recorded come back as records.

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_platform.h"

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

class CommandPlatform : public PlatformProcess {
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
  explicit CommandPlatform(const Options& options) : PlatformProcess(start(options)) {}

  bool running() const { return controlPort() > 0 && dmsPort() > 0; }
  int controlPort() const { return port("control"); }
  int dmsPort() const { return port("dms"); }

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
  static PlatformProcess::Options start(const Options& options) {
    PlatformProcess::Options o;
    o.script = options.peerScript;
    o.lifetimeSeconds = options.lifetimeSeconds;
    o.args = {"--control-layout", options.sameLayout ? "same" : "separate"};
    for (const auto& m : options.misbehave) {
      o.args.push_back("--http-misbehave");
      o.args.push_back(m);
    }
    o.args.insert(o.args.end(), options.peerArgs.begin(), options.peerArgs.end());
    return o;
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
};

}  // namespace rv::test
