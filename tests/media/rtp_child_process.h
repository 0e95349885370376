#pragma once
// A child process for tests that check against outside tools (ffmpeg, tshark): its output
// to a file, nothing on its standard input, waited for with a bound, asked to end by SIGINT
// and killed by its own pid when it overstays 3 s; see tests/support/child_process.h.

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace rv::test {

class ChildProcess {
 public:
  // stdout goes to `outputPath` (or /dev/null when empty), stderr too unless `quiet`.
  ChildProcess(std::vector<std::string> args, const std::string& outputPath = {}, bool quiet = false) {
    LineChildProcess::Options o;
    o.outputFile = outputPath.empty() ? "/dev/null" : outputPath;
    o.quietErrors = quiet;
    o.input = "";
    o.stopSignal = SIGINT;
    started_ = child_.start(std::move(args), o);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return started_; }
  // The exit status once it ended within the bound, else -1 (it keeps running).
  int wait(std::chrono::milliseconds limit) { return child_.waitExit(limit).value_or(-1); }
  // Asks it to end (SIGINT lets a capture close its file), then kills it after 3 s.
  void stop() { child_.end(); }

 private:
  LineChildProcess child_;
  bool started_ = false;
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
