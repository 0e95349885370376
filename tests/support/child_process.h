#pragma once
// A helper program (the test platform, a GStreamer server) run as a child process for the
// tests: its standard input and output on pipes, its output lines collected by a reader
// thread as they come; sync() is a barrier that makes sure every line it wrote so far is
// read (for a child that answers it). It is asked to end by closing its standard input;
// one that has not ended 3 s after that is killed by its own pid.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace rv::test {

class LineChildProcess {
 public:
  LineChildProcess() = default;
  ~LineChildProcess() { end(); }
  LineChildProcess(const LineChildProcess&) = delete;
  LineChildProcess& operator=(const LineChildProcess&) = delete;

  // Starts args[0] (looked up on PATH when it holds no slash); false when it could not.
  bool start(std::vector<std::string> args) {
    if (pid_ > 0 || args.empty()) return false;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    if (rc != 0) {
      pid_ = -1;
      ::close(out[0]);
      return false;
    }
    reader_ = std::thread([this, fd = out[0]] { readLines(fd); });
    return true;
  }

  // Closes its standard input, waits up to 3 s for it to end, then kills it; idempotent.
  void end() {
    if (stdin_ >= 0) {
      ::close(stdin_);
      stdin_ = -1;
    }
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
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
  }

  // The first output line, waited for up to limit; empty when none came before it ended.
  std::string firstLine(std::chrono::milliseconds limit) {
    std::string first;
    waitUntil(limit, [&](const std::vector<std::string>& lines, bool ended) {
      if (!lines.empty()) first = lines[0];
      return !lines.empty() || ended;
    });
    return first;
  }

  // Waits up to limit until pred(lines, ended) holds, the lines locked while it runs.
  template <class Pred>
  bool waitUntil(std::chrono::milliseconds limit, Pred pred) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit,
                        [&] { return pred(static_cast<const std::vector<std::string>&>(lines_), ended_); });
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Output lines containing needle.
  size_t count(std::string_view needle) {
    std::lock_guard lock(mutex_);
    return countIn(lines_, needle);
  }
  // Waits until at least n output lines contain needle.
  bool waitFor(std::string_view needle, size_t n, std::chrono::milliseconds limit) {
    return waitUntil(limit, [&](const std::vector<std::string>& lines, bool) { return countIn(lines, needle) >= n; });
  }

  // A barrier for a child that answers a line "sync N" on its standard input with the line
  // {"event": "sync", "n": N} (the test platform does): once that is read, so is every line
  // the child wrote before it read the request. False when no answer came within limit; true
  // at once when the child has ended (nothing more will come).
  bool sync(std::chrono::milliseconds limit) {
    const std::string n = std::to_string(++syncs_);
    const std::string request = "sync " + n + "\n";
    const std::string mark = "{\"event\": \"sync\", \"n\": " + n + "}";
    if (!writeToStdin(request))
      return waitUntil(limit, [](const std::vector<std::string>&, bool ended) { return ended; });
    return waitUntil(
        limit, [&](const std::vector<std::string>& lines, bool ended) { return ended || countIn(lines, mark) > 0; });
  }

  static size_t countIn(const std::vector<std::string>& lines, std::string_view needle) {
    size_t n = 0;
    for (const auto& l : lines)
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }

 private:
  // Writes to the child's standard input. A child that has ended makes this fail with EPIPE,
  // not end the test by SIGPIPE: the signal is blocked on this thread for the write and a
  // pending one taken before it is unblocked.
  bool writeToStdin(const std::string& text) {
    if (stdin_ < 0) return false;
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    const timespec none{0, 0};
    while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return done == text.size();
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
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;  // guarded by mutex_
  bool ended_ = false;              // guarded by mutex_
  std::atomic<uint64_t> syncs_{0};
};

}  // namespace rv::test
