#pragma once
// A periodic timer on its own thread. Ticks fall on absolute deadlines (start + n x
// period on the steady clock), so a slow tick does not shift the ones after it; a tick
// that is late by more than a period is not made up for: the ticks it missed are skipped
// and the next falls on the first deadline still ahead.
//
// Threads: start and stop on the owner's thread; the callback on the timer's thread, one
// call at a time. stop returns only after the thread has ended, so nothing the callback
// uses may go before it.
//
// The clock is injectable: tests drive the timer with ManualTimerClock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/thread.h"

namespace rv::platform {

class TimerClock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~TimerClock() = default;
  virtual TimePoint now() const = 0;
  // Returns once now() has reached `deadline`, or soon after `cancel` is set and wake()
  // called. May return early; callers look again.
  virtual void sleepUntil(TimePoint deadline, const std::atomic<bool>& cancel) = 0;
  // Makes every sleepUntil look at its cancel flag.
  virtual void wake() = 0;
};

// The steady clock. One instance may serve any number of timers.
class SteadyTimerClock final : public TimerClock {
 public:
  TimePoint now() const override;
  void sleepUntil(TimePoint deadline, const std::atomic<bool>& cancel) override;
  void wake() override;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

// A clock that moves only when told to, for tests.
class ManualTimerClock final : public TimerClock {
 public:
  TimePoint now() const override;
  void sleepUntil(TimePoint deadline, const std::atomic<bool>& cancel) override;
  void wake() override;

  void advance(Duration by);
  // Sleeps begun so far, and the deadline of the latest one.
  uint64_t sleepsBegun() const;
  TimePoint lastDeadline() const;
  // Blocks (in real time, up to `timeout`) until at least `count` sleeps have begun.
  bool waitForSleeps(uint64_t count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  TimePoint now_{};           // guarded by mutex_
  TimePoint lastDeadline_{};  // guarded by mutex_
  uint64_t sleepsBegun_ = 0;  // guarded by mutex_
};

class PeriodicTimer {
 public:
  // `clock` outlives the timer; null: the steady clock.
  explicit PeriodicTimer(TimerClock* clock = nullptr);
  ~PeriodicTimer();  // stops
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // Calls `tick` every `period` from one period after now. False when the period is not
  // positive, the timer runs already, or no thread could be made.
  [[nodiscard]] bool start(std::chrono::milliseconds period, std::function<void()> tick);
  // Ends the timer thread and joins it; no tick runs after this returns. From inside a
  // tick it only asks the thread to end (it cannot join itself). Harmless when stopped.
  void stop();
  bool running() const { return active_.load(); }

 private:
  void run(std::chrono::milliseconds period);

  TimerClock* clock_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> active_{false};        // a thread was started and not yet joined
  std::atomic<std::thread::id> runner_{};  // the timer thread, once it runs
  std::function<void()> tick_;             // set before the thread starts, cleared after it is joined
  Thread thread_;
};

// The deadline after `deadline` that is still ahead of `now` on the grid of `period`:
// deadline + period when on time, later when ticks were missed.
TimerClock::TimePoint nextDeadline(TimerClock::TimePoint deadline, TimerClock::Duration period,
                                   TimerClock::TimePoint now);

}  // namespace rv::platform
