#pragma once
// The test platform for the media-service and RTSP tests (see tests/support/test_platform.h):
// a scenario of its own (stream URL, session ids), the misbehaviour rules of the media and
// RTSP services, and a record file of every request those services received.

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_platform.h"
#include "tests/support/wait_until.h"

namespace rv::test {

class MediaPlatform : public PlatformProcess {
 public:
  struct Options {
    std::vector<std::string> rules;  // JSON rules, see tests/test_platform/testplatform/service_rules.py
    std::string url = "rtsp://127.0.0.1:{rtsp}/live/1";
    int cameraSessionId = 5;
    int clientSessionId = 21;
    std::string rtspSession = "20260001";
    int serverPort = 6970;
  };

  struct Request {
    std::string service;
    std::string op;
    std::string raw;  // the bytes as received
  };

  MediaPlatform() : MediaPlatform(Options{}) {}
  explicit MediaPlatform(const Options& o) : PlatformProcess(start(o)) {}

  bool running() const { return mediaPort() > 0 && rtspPort() > 0; }
  int mediaPort() const { return port("media"); }
  int rtspPort() const { return port("rtsp"); }
  int rtsp2Port() const { return port("rtsp2"); }

  // Every request recorded so far, in arrival order. A line the platform is still writing
  // (a long one takes more than one write) is not a request yet: it counts once it ends.
  std::vector<Request> requests() const {
    std::vector<Request> out;
    std::ifstream f(recordPath());
    std::string line;
    static const std::regex hex("\"raw_hex\": \"([0-9a-f]*)\"");
    static const std::regex op("\"op\": \"([A-Za-z_]*)\"");
    static const std::regex service("\"service\": \"([a-z0-9]*)\"");
    while (std::getline(f, line)) {
      if (f.eof()) break;  // no line end after it
      std::smatch m;
      Request r;
      if (std::regex_search(line, m, hex)) r.raw = unhex(m[1]);
      if (std::regex_search(line, m, op)) r.op = m[1];
      if (std::regex_search(line, m, service)) r.service = m[1];
      out.push_back(std::move(r));
    }
    return out;
  }

  // Waits until at least n requests are recorded.
  bool waitRequests(size_t n, std::chrono::milliseconds limit = kEventLimit) const {
    return waitUntil([&] { return requests().size() >= n; }, limit);
  }

 private:
  static PlatformProcess::Options start(const Options& o) {
    PlatformProcess::Options p;
    std::ostringstream scenario;
    scenario << "{\"media\": {\"url\": \"" << o.url << "\", \"camera_session_id\": " << o.cameraSessionId
             << ", \"client_session_id\": " << o.clientSessionId << "}, \"rtsp\": {\"session\": \"" << o.rtspSession
             << "\", \"server_port\": " << o.serverPort << "}}";
    p.scenarioJson = scenario.str();
    p.record = true;
    for (const auto& r : o.rules) {
      p.args.push_back("--rule");
      p.args.push_back(r);
    }
    return p;
  }

  static std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
      out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
  }
};

// Threads of this process (for the open/close cycle checks).
inline int threadCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// Writes the recorded requests (each as one TCP segment from the client port to the server
// port) into a pcap file and runs tshark over it with the given display fields; returns
// tshark's output, or an empty text when tshark is not there.
inline std::string tsharkFields(const std::vector<std::string>& payloads, int serverPort, const std::string& decodeAs,
                                const std::vector<std::string>& fields) {
  char dir[] = "/tmp/rv-pcap-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return {};
  const std::string pcap = std::string(dir) + "/r.pcap";
  const std::string payloadFile = std::string(dir) + "/payloads.hex";
  {
    std::ofstream f(payloadFile);
    for (const auto& p : payloads) {
      static const char* digits = "0123456789abcdef";
      for (unsigned char c : p) f << digits[c >> 4] << digits[c & 15];
      f << "\n";
    }
  }
  std::ostringstream cmd;
  cmd << "python3 " << ROAMVIEW_SOURCE_DIR << "/tests/media/write_pcap.py " << payloadFile << " " << pcap << " "
      << serverPort << " && timeout 60 tshark -r " << pcap << " -d tcp.port==" << serverPort << "," << decodeAs
      << " -T fields -E separator='|'";
  for (const auto& f : fields) cmd << " -e " << f;
  cmd << " 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.str().c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  std::remove(pcap.c_str());
  std::remove(payloadFile.c_str());
  ::rmdir(dir);
  return out;
}

}  // namespace rv::test
