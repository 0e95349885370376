#include "platform/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/debug_log.h"

namespace rv::platform {
namespace {

void* threadEntry(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

Thread::~Thread() {
  if (handle_ != 0) forgottenJoin();
}

void Thread::forgottenJoin() {
  platform::debugPrint("thread %lu is still joinable where its handle goes: its owner forgot to join it", handle_);
  if constexpr (kForgottenJoinAborts) {
    std::fprintf(stderr, "roamview: thread %lu is still joinable where its handle goes: its owner forgot to join it\n",
                 handle_);
    std::abort();
  }
  detach();
}

Thread::Thread(Thread&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (handle_ != 0) forgottenJoin();
    handle_ = std::exchange(other.handle_, 0);
  }
  return *this;
}

bool Thread::start(std::function<void()> body, size_t stackBytes) {
  if (handle_ != 0) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  if (stackBytes != 0) {
    // Small handset stacks are too small for sanitizer builds; never go below 256 KiB.
    constexpr size_t kMinStackBytes = size_t{256} * 1024;
    size_t size = stackBytes < kMinStackBytes ? kMinStackBytes : stackBytes;
    pthread_attr_setstacksize(&attr, size);
  }
  auto* arg = new std::function<void()>(std::move(body));
  pthread_t tid{};
  int rc = pthread_create(&tid, &attr, threadEntry, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    return false;
  }
  handle_ = static_cast<unsigned long>(tid);
  return true;
}

void Thread::join() {
  if (handle_ == 0) return;
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  handle_ = 0;
}

void Thread::detach() {
  if (handle_ == 0) return;
  pthread_detach(static_cast<pthread_t>(handle_));
  handle_ = 0;
}

bool Thread::isCurrent() const {
  return handle_ != 0 && pthread_equal(static_cast<pthread_t>(handle_), pthread_self());
}

uint32_t currentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

}  // namespace rv::platform
