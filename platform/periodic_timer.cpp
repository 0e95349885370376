/*
 * PeriodicTimer runs a loop that sleeps on a TimerClock, calls the tick and moves the deadline
 * along a fixed grid. Both clocks sleep on a condition variable whose predicate reads the timer's
 * own stopping_ flag, so stop sets the flag first and calls wake after it. Once the owner's stop
 * has joined the thread and cleared its state, the same timer can be started again.
 */
#include "platform/periodic_timer.h"

#include <utility>

namespace rv::platform {

TimerClock::TimePoint SteadyTimerClock::now() const { return std::chrono::steady_clock::now(); }

void SteadyTimerClock::sleepUntil(TimePoint deadline, const std::atomic<bool>& cancel) {
  std::unique_lock lock(mutex_);
  cv_.wait_until(lock, deadline, [&] { return cancel.load(); });
}

void SteadyTimerClock::wake() {
  // Taking the lock orders the caller's cancel store before a sleeper's next look.
  { std::lock_guard lock(mutex_); }
  cv_.notify_all();
}

TimerClock::TimePoint ManualTimerClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualTimerClock::sleepUntil(TimePoint deadline, const std::atomic<bool>& cancel) {
  std::unique_lock lock(mutex_);
  // Counted under the lock that the wait below releases, so a test that saw the count in
  // waitForSleeps may advance at once: the sleeper is either waiting already or finds the new now_
  // at its first look.
  ++sleepsBegun_;
  lastDeadline_ = deadline;
  cv_.notify_all();
  cv_.wait(lock, [&] { return now_ >= deadline || cancel.load(); });
}

void ManualTimerClock::wake() {
  { std::lock_guard lock(mutex_); }
  cv_.notify_all();
}

void ManualTimerClock::advance(Duration by) {
  {
    std::lock_guard lock(mutex_);
    now_ += by;
  }
  cv_.notify_all();
}

uint64_t ManualTimerClock::sleepsBegun() const {
  std::lock_guard lock(mutex_);
  return sleepsBegun_;
}

TimerClock::TimePoint ManualTimerClock::lastDeadline() const {
  std::lock_guard lock(mutex_);
  return lastDeadline_;
}

bool ManualTimerClock::waitForSleeps(uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return sleepsBegun_ >= count; });
}

TimerClock::TimePoint nextDeadline(TimerClock::TimePoint deadline, TimerClock::Duration period,
                                   TimerClock::TimePoint now) {
  TimerClock::TimePoint next = deadline + period;
  if (next > now) return next;
  // Missed ticks are skipped rather than run back to back.
  const auto missed = (now - next) / period + 1;
  // With deadline 100, period 10 and now 125, next is 110 and missed is 2, which gives 130; now at
  // exactly 110 gives 120.
  return next + missed * period;
}

namespace {

SteadyTimerClock& steadyTimerClock() {
  static SteadyTimerClock clock;
  return clock;
}

}  // namespace

PeriodicTimer::PeriodicTimer(TimerClock* clock) : clock_(clock ? clock : &steadyTimerClock()) {}

PeriodicTimer::~PeriodicTimer() { stop(); }

bool PeriodicTimer::start(std::chrono::milliseconds period, std::function<void()> tick) {
  // active_ stays set after a tick stops its own timer, so a new start is refused until the
  // owner's stop has joined the thread.
  if (period.count() <= 0 || active_.load() || !tick) return false;
  stopping_ = false;
  tick_ = std::move(tick);
  active_ = true;  // before the thread runs: a tick may stop its own timer
  if (!thread_.start([this, period] { run(period); })) {
    active_ = false;
    tick_ = nullptr;
    return false;
  }
  return true;
}

void PeriodicTimer::stop() {
  if (!active_.load()) return;
  stopping_ = true;
  clock_->wake();
  // A tick that stops its own timer cannot wait for itself; the owner's stop joins later.
  if (runner_.load() == std::this_thread::get_id()) return;
  thread_.join();
  // A thread id can be reused after the join; left here, it could make a later caller look like
  // the timer thread.
  runner_ = std::thread::id{};
  active_ = false;
  tick_ = nullptr;
}

void PeriodicTimer::run(std::chrono::milliseconds period) {
  runner_ = std::this_thread::get_id();
  const TimerClock::Duration step = period;
  TimerClock::TimePoint deadline = clock_->now() + step;
  while (!stopping_.load()) {
    clock_->sleepUntil(deadline, stopping_);
    if (stopping_.load()) break;
    // The sleep may end early, so the same deadline is slept on again rather than ticking ahead of
    // time.
    if (clock_->now() < deadline) continue;
    tick_();
    deadline = nextDeadline(deadline, step, clock_->now());
  }
}

}  // namespace rv::platform
