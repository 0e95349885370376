#pragma once
// A program run as a child process for the tests (the test platform, a GStreamer server,
// roamview itself, a tool run to its end): its standard input and output on pipes (its
// standard error too when asked), its output collected by a reader thread as it comes, as
// lines and as text; sync() is a barrier that makes sure every line it wrote so far is read
// (for a child that answers it). It is asked to end by closing its standard input; one that
// has not ended within the grace time after that is killed by its own pid and reaped.

#include <fcntl.h>
#include <poll.h>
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
#include <optional>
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

  struct Options {
    // Exactly this environment; none: this process's own, and args[0] looked up on PATH
    // when it holds no slash.
    std::optional<std::vector<std::string>> env;
    // Written to its standard input, which is then closed; none: kept open for writes.
    std::optional<std::string> input;
    bool captureStderr = false;  // apart from standard output; otherwise it is this process's
    // Non-empty: standard output (standard error too, unless quietErrors) goes to this file,
    // not to the reader (a capture, a decoder's pictures).
    std::string outputFile;
    bool quietErrors = false;  // standard error to /dev/null
    int stopSignal = 0;        // sent by end() as it closes standard input (SIGINT lets a capture close its file)
    std::chrono::milliseconds endGrace{3000};
  };

  // Starts args[0]; false when it could not.
  bool start(std::vector<std::string> args) { return start(std::move(args), Options{}); }
  bool start(std::vector<std::string> args, const Options& options) {
    if (pid_ > 0 || args.empty()) return false;
    endGrace_ = options.endGrace;
    stopSignal_ = options.stopSignal;
    const bool toFile = !options.outputFile.empty();
    const bool errPipe = options.captureStderr && !options.quietErrors;
    int in[2], out[2] = {-1, -1}, err[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if ((!toFile && ::pipe2(out, O_CLOEXEC) != 0) || (errPipe && ::pipe2(err, O_CLOEXEC) != 0)) {
      for (int fd : {in[0], in[1], out[0], out[1]})
        if (fd >= 0) ::close(fd);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (toFile)
      posix_spawn_file_actions_addopen(&actions, 1, options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (options.quietErrors)
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    else if (err[1] >= 0)
      posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    else if (toFile)
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = options.env.value_or(std::vector<std::string>{});
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = options.env ? posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data())
                               : posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (out[1] >= 0) ::close(out[1]);
    if (err[1] >= 0) ::close(err[1]);
    stdin_ = in[1];
    if (rc != 0) {
      pid_ = -1;
      if (out[0] >= 0) ::close(out[0]);
      if (err[0] >= 0) ::close(err[0]);
      return false;
    }
    if (options.input) {
      writeToStdin(*options.input);
      ::close(stdin_);
      stdin_ = -1;
    }
    if (out[0] < 0 && err[0] < 0) {
      std::lock_guard lock(mutex_);
      ended_ = true;  // nothing comes to the reader
    } else {
      reader_ = std::thread([this, o = out[0], e = err[0]] { readOutput(o, e); });
    }
    return true;
  }

  // Closes its standard input, waits up to the grace time for it to end, then kills it;
  // idempotent.
  void end() {
    if (stdin_ >= 0) {
      ::close(stdin_);
      stdin_ = -1;
    }
    if (pid_ > 0) {
      if (stopSignal_ != 0) ::kill(pid_, stopSignal_);
      const auto deadline = std::chrono::steady_clock::now() + endGrace_;
      bool ended = reap(WNOHANG);
      while (!ended && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ended = reap(WNOHANG);
      }
      if (!ended) {
        ::kill(pid_, SIGKILL);
        reap(0);
      }
    }
    if (reader_.joinable()) reader_.join();
  }

  // Waits up to limit for it to close its output and end; its exit code (128 + signal
  // when a signal ended it), or none when it is still running.
  std::optional<int> waitExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (!waitUntil(limit, [](const std::vector<std::string>&, bool ended) { return ended; })) return std::nullopt;
    while (pid_ > 0 && !reap(WNOHANG)) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exitCode_;
  }
  // Kills it at once and reaps it; its exit code.
  int kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      reap(0);
    }
    return exitCode_;
  }

  // The next output line not handed out yet, waited for up to limit; none when none came
  // before then or before it ended.
  std::optional<std::string> nextLine(std::chrono::milliseconds limit) {
    std::optional<std::string> line;
    waitUntil(limit, [&](const std::vector<std::string>& lines, bool ended) {
      if (next_ < lines.size()) line = lines[next_++];
      return line.has_value() || ended;
    });
    return line;
  }
  // The output lines not handed out by nextLine yet; from then on they count as handed out.
  std::vector<std::string> restOfLines() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> rest(lines_.begin() + static_cast<std::ptrdiff_t>(next_), lines_.end());
    next_ = lines_.size();
    return rest;
  }
  // All of its standard output and (when captured) standard error so far, as written.
  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }
  std::string errors() {
    std::lock_guard lock(mutex_);
    return errors_;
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

  // One line (a command the child reads) on its standard input; false when it could not go.
  bool tell(const std::string& line) { return writeToStdin(line + "\n"); }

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

  bool reap(int flags) {
    int status = 0;
    if (::waitpid(pid_, &status, flags) != pid_) return false;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return true;
  }

  // Reads standard output (split into lines; a last line without its end counts when the
  // output closes) and standard error, each -1 when it does not come here, until both close.
  void readOutput(int outFd, int errFd) {
    std::string partial;
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = (outFd >= 0 ? 1 : 0) + (errFd >= 0 ? 1 : 0);
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
          continue;
        }
        std::lock_guard lock(mutex_);
        if (i == 1) {
          errors_.append(buf, static_cast<size_t>(n));
          continue;
        }
        output_.append(buf, static_cast<size_t>(n));
        partial.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = partial.find('\n')) != std::string::npos) {
          lines_.push_back(partial.substr(0, nl));
          partial.erase(0, nl + 1);
        }
        cv_.notify_all();
      }
    }
    for (const pollfd& f : fds)
      if (f.fd >= 0) ::close(f.fd);
    std::lock_guard lock(mutex_);
    if (!partial.empty()) lines_.push_back(partial);
    ended_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int exitCode_ = -1;
  int stdin_ = -1;
  std::chrono::milliseconds endGrace_{3000};
  int stopSignal_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;  // guarded by mutex_
  size_t next_ = 0;                 // guarded by mutex_: the first line nextLine has not handed out
  std::string output_;              // guarded by mutex_
  std::string errors_;              // guarded by mutex_
  bool ended_ = false;              // guarded by mutex_
  std::atomic<uint64_t> syncs_{0};
};

// The outcome of a program run to its end by runCaptured.
struct CapturedRun {
  bool started = false;
  bool timedOut = false;
  int exitCode = -1;  // 128 + signal when a signal ended it
  std::string out;
  std::string err;
};

// Runs a program to its end with exactly the environment given and nothing on standard
// input, and keeps its standard output and standard error apart. One that has not ended
// within the limit is killed by its own pid and reported as timed out.
inline CapturedRun runCaptured(std::vector<std::string> args, std::vector<std::string> env,
                               std::chrono::milliseconds limit) {
  CapturedRun r;
  LineChildProcess child;
  LineChildProcess::Options options;
  options.env = std::move(env);
  options.input = "";
  options.captureStderr = true;
  r.started = child.start(std::move(args), options);
  if (!r.started) return r;
  const std::optional<int> code = child.waitExit(limit);
  r.timedOut = !code;
  r.exitCode = code ? *code : child.kill();
  child.end();
  r.out = child.output();
  r.err = child.errors();
  return r;
}

}  // namespace rv::test
