#pragma once
// Thread creation with an explicit stack size. Threads are joined or detached by their
// owner; nothing here can terminate a thread from outside.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace rv::platform {

class Thread {
 public:
  Thread() = default;
  ~Thread();  // a thread still joinable here is detached: its owner forgot to join it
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
  unsigned long handle_ = 0;  // pthread_t; 0 = none
};

// A small number that names the calling thread in diagnostic lines.
uint32_t currentThreadId();

}  // namespace rv::platform
