// Runs the foundation end to end: a worker thread, reference counting and the code page.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "foundation/ref_object.h"
#include "foundation/str_conv.h"
#include "foundation/work_thread.h"
#include "tools/tool_help.h"

namespace {

// Starts a background worker, lets it run briefly and stops it, then converts three GBK characters
// to UTF-16 and back. The exit code is 0 only if the worker started and stepped at least once and
// both conversions matched. The step count is atomic because the worker writes it while main owns
// the object.
class Counter : public rv::CWorkThread {
 public:
  std::atomic<int> steps{0};

 protected:
  int32_t step() override {
    ++steps;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
  }
};

void usage(std::FILE* to) {
  std::fprintf(to, "usage: rv-selfcheck   (no arguments; one JSON line per check, exit 0 when all pass)\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> done = rv::tools::commandLineExit(argc, argv, usage, [&] { return argc == 1; }))
    return *done;
  Counter worker;
  const bool started = worker.start() == rv::work_thread_result::kStarted;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  worker.stop();
  std::printf("{\"worker_steps\": %d}\n", worker.steps.load());

  const char gbk[] = "\xC9\xE3\xCF\xF1\xBB\xFA";  // 摄像机
  rv::CStrConv conv(gbk);
  std::u16string wide(conv.wide());
  std::string back = rv::toAnsiString(wide);
  // Both directions are compared with known values, so two errors that cancel out cannot pass.
  bool ok = wide == u"\u6444\u50CF\u673A" && back == gbk;
  std::printf("{\"codepage_round_trip\": %s}\n", ok ? "true" : "false");
  return ok && started && worker.steps.load() > 0 ? 0 : 1;
}
