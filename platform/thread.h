#pragma once
// Thread creation with an explicit stack size. Threads are joined or detached by their
// owner; nothing here can terminate a thread from outside.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace rv::platform {

// Debug builds (NDEBUG unset) and sanitizer builds make a forgotten join abort.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RV_SANITIZER_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RV_SANITIZER_BUILD 1
#endif
#if !defined(NDEBUG) || defined(RV_SANITIZER_BUILD)
inline constexpr bool kForgottenJoinAborts = true;
#else
inline constexpr bool kForgottenJoinAborts = false;
#endif

class Thread {
 public:
  Thread() = default;
  // A thread still joinable here (or when another is moved over it) means its owner forgot
  // to join it, and whatever the thread touches may go while it runs: the thread is
  // detached with a debug line, and in debug and sanitizer builds the process aborts.
  ~Thread();
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts `body` on a new thread. stackBytes 0 = the platform default.
  // Returns false when no thread could be created.
  [[nodiscard]] bool start(std::function<void()> body, size_t stackBytes = 0);
  bool joinable() const { return handle_ != 0; }
  void join();
  void detach();
  // True when called on this thread itself (a join from here would deadlock).
  bool isCurrent() const;

 private:
  void forgottenJoin();

  unsigned long handle_ = 0;  // pthread_t; 0 = none
};

// A small number that names the calling thread in diagnostic lines.
uint32_t currentThreadId();

}  // namespace rv::platform
