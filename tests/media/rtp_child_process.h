#pragma once
// A child process for tests that check against outside tools (ffmpeg, tshark): started
// with posix_spawnp, its output to a file, waited for with a bound, and killed by its own
// pid when it overstays.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace rv::test {

class ChildProcess {
 public:
  // stdout goes to `outputPath` (or /dev/null when empty), stderr too unless `quiet`.
  ChildProcess(std::vector<std::string> args, const std::string& outputPath = {}, bool quiet = false) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = outputPath.empty() ? "/dev/null" : outputPath;
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (quiet)
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    else
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The exit status once it ended within the bound, else -1 (it keeps running).
  int wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return status_;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Asks it to end (SIGINT lets a capture close its file), then kills it after 3 s.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);
    if (wait(std::chrono::milliseconds(3000)) >= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Runs a command to its end (bounded) and returns its standard output; empty on failure.
inline std::string runForOutput(std::vector<std::string> args, const std::string& scratch,
                                std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  ChildProcess p(std::move(args), scratch, true);
  if (!p.started() || p.wait(limit) != 0) return {};
  std::ifstream in(scratch);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace rv::test
