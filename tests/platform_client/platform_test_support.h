#pragma once
// Pieces shared by the login-client tests: a heartbeat pacer stepped by hand, texts in the
// system code page, and the default scenario's known values (tests/test_platform/scenarios).

#include <condition_variable>
#include <mutex>
#include <string>

#include "foundation/str_conv.h"
#include "platform_client/heartbeat_pacer.h"

namespace rv::test {

// Runs heartbeat passes only when told to.
class ManualPacer : public IHeartbeatPacer {
 public:
  bool waitNextPass() override {
    std::unique_lock lock(mutex_);
    ++waits_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return stopped_ || grants_ > 0; });
    if (stopped_) return false;
    --grants_;
    return true;
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    cv_.notify_all();
  }
  // Lets n passes run and returns once they are done.
  void run(int n) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return waits_ > 0; });  // the thread's first pass is behind it
    const long target = waits_ + n;
    grants_ += n;
    cv_.notify_all();
    cv_.wait(lock, [&] { return waits_ >= target; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  long waits_ = 0;
  long grants_ = 0;
  bool stopped_ = false;
};

inline std::string gbk(std::u16string_view text) { return toAnsiString(text); }
inline std::u16string wide(std::string_view narrow) { return toWideString(narrow); }

}  // namespace rv::test
