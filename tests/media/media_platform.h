#pragma once
// Runs the test platform (tests/platform/run_platform.py) as a child process on loopback for
// the media-service and RTSP tests: a scenario of its own (stream URL, session ids), the
// misbehaviour rules of the media and RTSP services, and a record file of every request
// those services received. The platform ends when this object closes its standard input;
// one that does not end within 3 s is killed.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace rv::test {

class MediaPlatform {
 public:
  struct Options {
    std::vector<std::string> rules;  // JSON rules, see tests/platform/testplatform/service_rules.py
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
  explicit MediaPlatform(const Options& o) {
    char dir[] = "/tmp/rv-media-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    recordPath_ = dir_ + "/requests.jsonl";
    const std::string scenarioPath = dir_ + "/scenario.json";
    {
      std::ofstream s(scenarioPath);
      s << "{\"media\": {\"url\": \"" << o.url << "\", \"camera_session_id\": " << o.cameraSessionId
        << ", \"client_session_id\": " << o.clientSessionId << "}, \"rtsp\": {\"session\": \"" << o.rtspSession
        << "\", \"server_port\": " << o.serverPort << "}}";
    }
    std::vector<std::string> args = {"python3",
                                     std::string(ROAMVIEW_SOURCE_DIR) + "/tests/platform/run_platform.py",
                                     "--stop-on-stdin-eof",
                                     "--lifetime",
                                     "120",
                                     "--scenario",
                                     scenarioPath,
                                     "--record",
                                     recordPath_};
    for (const auto& r : o.rules) {
      args.push_back("--rule");
      args.push_back(r);
    }
    spawn(args);
  }

  ~MediaPlatform() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      bool ended = false;
      for (int i = 0; i < 300 && !ended; ++i) {
        ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    if (reader_.joinable()) reader_.join();
    if (!dir_.empty()) {
      std::remove(recordPath_.c_str());
      std::remove((dir_ + "/scenario.json").c_str());
      ::rmdir(dir_.c_str());
    }
  }

  MediaPlatform(const MediaPlatform&) = delete;
  MediaPlatform& operator=(const MediaPlatform&) = delete;

  bool running() const { return mediaPort_ > 0 && rtspPort_ > 0; }
  int mediaPort() const { return mediaPort_; }
  int rtspPort() const { return rtspPort_; }
  int rtsp2Port() const { return rtsp2Port_; }
  const std::string& recordPath() const { return recordPath_; }

  // Every request recorded so far, in arrival order.
  std::vector<Request> requests() const {
    std::vector<Request> out;
    std::ifstream f(recordPath_);
    std::string line;
    static const std::regex hex("\"raw_hex\": \"([0-9a-f]*)\"");
    static const std::regex op("\"op\": \"([A-Za-z_]*)\"");
    static const std::regex service("\"service\": \"([a-z0-9]*)\"");
    while (std::getline(f, line)) {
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
  bool waitRequests(size_t n, int timeoutMs = 5000) const {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      if (requests().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return requests().size() >= n;
  }

  // Event lines containing needle.
  size_t count(const std::string& needle) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_)
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }
  bool waitFor(const std::string& needle, size_t n = 1, int timeoutMs = 5000) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      size_t c = 0;
      for (const auto& l : lines_)
        if (l.find(needle) != std::string::npos) ++c;
      return c >= n;
    });
  }

 private:
  static std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
      out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
  }

  static int portOf(const std::string& line, const char* name) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex(std::string("\"") + name + "\": *([0-9]+)"))) return std::stoi(m[1]);
    return 0;
  }

  void spawn(std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    if (rc != 0) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    reader_ = std::thread([this, fd = out[0]] { readLines(fd); });
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !lines_.empty() || ended_; });
    if (!lines_.empty()) {
      mediaPort_ = portOf(lines_[0], "media");
      rtspPort_ = portOf(lines_[0], "rtsp");
      rtsp2Port_ = portOf(lines_[0], "rtsp2");
    }
  }

  void readLines(int fd) {
    std::string partial;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      partial.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = partial.find('\n')) != std::string::npos) {
        std::lock_guard lock(mutex_);
        lines_.push_back(partial.substr(0, nl));
        partial.erase(0, nl + 1);
        cv_.notify_all();
      }
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    ended_ = true;
    cv_.notify_all();
  }

  std::string dir_;
  std::string recordPath_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int mediaPort_ = 0;
  int rtspPort_ = 0;
  int rtsp2Port_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;  // guarded by mutex_
  bool ended_ = false;              // guarded by mutex_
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
