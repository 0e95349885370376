#pragma once
// The whole test platform (tests/platform/run_platform.py) as a child process for the live
// road's tests: login, media, RTSP and RTP stream services on loopback, with the login
// service naming the platform's own media service. Keeps its event lines; ends when this
// object closes its standard input (killed by its pid after 3 s otherwise).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace rv::test {

class LivePlatform {
 public:
  struct Options {
    std::vector<std::string> streamRules;  // see tests/platform/testplatform/stream_service.py
    std::vector<std::string> rules;        // media/RTSP rules, see service_rules.py
    int repeat = 0;
    std::string scenarioJson;  // empty: the default scenario
  };

  LivePlatform() : LivePlatform(Options()) {}
  explicit LivePlatform(const Options& o) {
    std::vector<std::string> args = {"python3",
                                     std::string(ROAMVIEW_SOURCE_DIR) + "/tests/platform/run_platform.py",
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
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) return;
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
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !lines_.empty() || ended_; });
    if (!lines_.empty()) ports_ = lines_[0];
  }

  ~LivePlatform() {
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
    std::unique_lock lock(mutex_);
    std::string found;
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      size_t seen = 0;
      for (const auto& l : lines_) {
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
  size_t count(const std::string& needle) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.find(needle) != std::string::npos;
    return n;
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

  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string dir_;
  std::string ports_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;  // guarded by mutex_
  bool ended_ = false;              // guarded by mutex_
};

}  // namespace rv::test
