#pragma once
// Runs the test platform (tests/platform/run_platform.py) as a child process on loopback:
// reads the ports it bound from its first output line and keeps its event lines. The
// platform ends when this object closes its standard input (or, at the latest, after its
// life time); a platform that does not end within 3 s is killed.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace rv::test {

class TestPlatform {
 public:
  struct Options {
    std::vector<std::string> misbehave;  // JSON rules, see tests/platform/README.md
    std::string scenario;                // empty: the default scenario
    int lifetimeSeconds = 90;
  };

  static Options withRules(std::vector<std::string> rules) {
    Options o;
    o.misbehave = std::move(rules);
    return o;
  }

  TestPlatform() : TestPlatform(Options{}) {}
  explicit TestPlatform(const Options& options) {
    std::vector<std::string> args = {"python3", std::string(ROAMVIEW_SOURCE_DIR) + "/tests/platform/run_platform.py",
                                     "--stop-on-stdin-eof", "--lifetime", std::to_string(options.lifetimeSeconds)};
    if (!options.scenario.empty()) {
      args.push_back("--scenario");
      args.push_back(options.scenario);
    }
    for (const auto& m : options.misbehave) {
      args.push_back("--misbehave");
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
      const std::string& first = lines_[0];
      const size_t at = first.find("\"login\":");
      if (at != std::string::npos) loginPort_ = std::atoi(first.c_str() + at + 8);
    }
  }

  ~TestPlatform() {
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

  TestPlatform(const TestPlatform&) = delete;
  TestPlatform& operator=(const TestPlatform&) = delete;

  bool running() const { return loginPort_ > 0; }
  int loginPort() const { return loginPort_; }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  size_t count(std::string_view needle) {
    std::lock_guard lock(mutex_);
    return countLocked(needle);
  }
  // Waits until at least n event lines contain needle.
  bool waitFor(std::string_view needle, size_t n = 1, int timeoutMs = 5000) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return countLocked(needle) >= n; });
  }

 private:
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
  int loginPort_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;  // guarded by mutex_
  bool ended_ = false;              // guarded by mutex_
};

}  // namespace rv::test
