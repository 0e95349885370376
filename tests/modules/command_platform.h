#pragma once
// Runs the test platform (tests/platform/run_platform.py) with its control and
// device-management services as a child process on loopback, reads the ports it bound
// from its first line and keeps its event lines; the requests it recorded come back as
// records. The platform ends when this object closes its standard input; one that does not
// end within 3 s is killed.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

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
  };

  CommandPlatform() : CommandPlatform(Options{}) {}
  explicit CommandPlatform(const Options& options) {
    std::vector<std::string> args = {"python3",
                                     std::string(ROAMVIEW_SOURCE_DIR) + "/tests/platform/run_platform.py",
                                     "--stop-on-stdin-eof",
                                     "--lifetime",
                                     std::to_string(options.lifetimeSeconds),
                                     "--control-layout",
                                     options.sameLayout ? "same" : "separate"};
    for (const auto& m : options.misbehave) {
      args.push_back("--http-misbehave");
      args.push_back(m);
    }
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
      controlPort_ = portOf(lines_[0], "control");
      dmsPort_ = portOf(lines_[0], "dms");
    }
  }

  ~CommandPlatform() {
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
  }

  CommandPlatform(const CommandPlatform&) = delete;
  CommandPlatform& operator=(const CommandPlatform&) = delete;

  bool running() const { return controlPort_ > 0 && dmsPort_ > 0; }
  int controlPort() const { return controlPort_; }
  int dmsPort() const { return dmsPort_; }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  size_t count(std::string_view needle) {
    std::lock_guard lock(mutex_);
    return countLocked(needle);
  }
  bool waitFor(std::string_view needle, size_t n = 1, int timeoutMs = 5000) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return countLocked(needle) >= n; });
  }
  // Waits until n requests of this operation are recorded.
  bool waitForRequest(std::string_view operation, size_t n = 1, int timeoutMs = 5000) {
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
  size_t countLocked(std::string_view needle) const {
    size_t n = 0;
    for (const auto& l : lines_)
      if (l.find(needle) != std::string::npos) ++n;
    return n;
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

  pid_t pid_ = -1;
  int stdin_ = -1;
  int controlPort_ = 0;
  int dmsPort_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;  // guarded by mutex_
  bool ended_ = false;              // guarded by mutex_
};

}  // namespace rv::test
