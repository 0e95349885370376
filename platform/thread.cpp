#include "platform/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/debug_log.h"

namespace rv::platform {
namespace {

// What a new thread gets: its body, and a gate that opens once start() has stored the
// thread's handle, so a body that asks at once whether it runs on its own thread (to avoid
// joining itself) reads a handle that is already there.
struct StartArgs {
  std::function<void()> body;
  std::atomic<bool> handleStored{false};
};

// Held by both sides: start() still notifies the gate after the thread may have passed it.
using SharedStartArgs = std::shared_ptr<StartArgs>;

void* threadEntry(void* arg) {
  const SharedStartArgs args = *std::unique_ptr<SharedStartArgs>(static_cast<SharedStartArgs*>(arg));
  args->handleStored.wait(false, std::memory_order_acquire);
  args->body();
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
  const auto args = std::make_shared<StartArgs>();
  args->body = std::move(body);
  auto handedOver = std::make_unique<SharedStartArgs>(args);
  pthread_t tid{};
  const int rc = pthread_create(&tid, &attr, threadEntry, handedOver.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  (void)handedOver.release();  // the new thread took it
  handle_ = static_cast<unsigned long>(tid);
  args->handleStored.store(true, std::memory_order_release);
  args->handleStored.notify_one();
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
