/*
 * Lets application tests drive dialog and video code with no display, media server or device. A
 * fake keeps no data of its own: it writes its calls to a CallLog and takes its results from a
 * state struct held by shared_ptr, so a test can set results beforehand and read the log after the
 * fake is gone. FakeBackends owns the current states and wires new fakes to them in make(), while
 * a Gate blocks a chosen call until the test opens it. Work posted to the window's thread runs
 * only while that thread is inside spinUntil or spinFor. The record builders need zeroed buffers,
 * which deviceRecords and channelRecords provide.
 */
#pragma once
// Pieces shared by the application tests: one offscreen QApplication per test program,
// fakes of the media session, the device access client and the player that record their
// calls, and the login protocol's device and channel records built byte by byte.

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/device_control_port.h"
#include "app/media_session_port.h"
#include "app/player_port.h"
#include "app/video_control.h"
#include "foundation/str_conv.h"
#include "platform_client/data_store.h"

// fontconfig keeps its caches to the process's end; the leak checker is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
// A change handed to the window's thread travels in an event that Qt queues under its own
// lock, which the thread checker cannot see (Qt is not built for it): the event's
// creation on one thread and its delivery on the other are ordered all the same.
extern "C" const char* __tsan_default_suppressions() { return "race:invokeMethod\nrace:QCoreApplication::postEvent\n"; }

namespace rv::test {

// The first caller's thread becomes Qt's GUI thread, so call this from the test's main thread
// before making any widget.
inline QApplication& ensureApp() {
  // QApplication takes argc by reference and keeps using argv, so both must live as long as the
  // application; as locals they would dangle after the first call.
  static int argc = 1;
  static char name[] = "app_test";
  static char* argv[] = {name, nullptr};
  // The lambda runs once per program, and the object is never deleted, so it is not torn down
  // among the static destructors.
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt picks its platform plugin in this constructor, so the environment variable has to be set
    // before it.
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs queued changes until `done` holds or timeoutMs passes.
template <class Pred>
bool spinUntil(Pred done, int timeoutMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  // The condition is tested before the clock, so one that already holds returns true without
  // running an event, even with a time-out of 0.
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    // Returns as soon as the queue is empty, at the latest after about 10 ms; the sleep below
    // keeps an idle wait from taking a whole processor.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// Runs events for the full time, whatever arrives. It serves to show that something does not
// happen, where spinUntil would have no condition to wait for.
inline void spinFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

// Every call, as one text, in order.
class CallLog {
 public:
  // Fakes are called from worker threads while the test reads, so every access to the list takes
  // the mutex.
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Returns a copy, so the caller can walk through it while other threads go on adding.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  size_t count(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    // rfind with position 0 matches only at the start of the text. The prefix "open" counts both
    // "openCamera ..." and "openStream ...", and an empty prefix counts every call.
    for (const auto& c : calls_)
      if (c.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Holds a fake's call until the test lets it through: a peer that does not answer yet.
// A held call gives up after 20 s, so that a failing test cannot hang.
class Gate {
 public:
  // Holds only calls that reach pass() afterwards; one already let through is not affected.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      closed_ = false;
    }
    // Notified after the lock is released, so a woken thread does not run straight into a mutex
    // that is still held.
    changed_.notify_all();
  }
  // A new gate is open, so this returns at once unless a test has closed it. After the 20 s limit
  // the call goes on exactly as if the gate had been opened.
  void pass() {
    std::unique_lock lock(mutex_);
    // Counted under the lock that also guards closed_, so once waiting() reports 1 the call has
    // arrived and a following open() cannot be missed.
    ++waiting_;
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return !closed_; });
    --waiting_;
  }
  int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  int waiting_ = 0;
};

// The results are atomic because the test may change them while a worker thread calls the fake.
// The callback pointers are plain fields: read them only after the call that stores them has
// returned.
struct FakeMediaState {
  CallLog log;
  Gate openCameraGate;
  Gate teardownGate;
  std::atomic<int32_t> connectResult{0};
  std::atomic<int32_t> openCameraResult{0};
  std::atomic<int32_t> openCameraFailures{0};  // the first N openCamera calls fail
  std::atomic<int32_t> registerResult{0};
  std::atomic<int32_t> openStreamResult{0};
  std::atomic<int32_t> playResult{0};
  std::atomic<bool> connected{false};
  MediaPayloadCallback payload = nullptr;
  void* payloadUser = nullptr;
  MediaCloseCallback close = nullptr;
  void* closeUser = nullptr;
};

// The destructor logs too, so a test can check when the owner lets the session go. The shared
// state keeps that line readable afterwards.
class FakeMediaSession final : public IMediaSession {
 public:
  explicit FakeMediaSession(std::shared_ptr<FakeMediaState> s) : s_(std::move(s)) {}
  ~FakeMediaSession() override { s_->log.add("destroy"); }
  int32_t connectService(const std::string& address, uint16_t port) override {
    s_->log.add("connect " + address + ":" + std::to_string(port));
    // Zero and above count as success. A negative result leaves the flag as it was instead of
    // clearing it.
    if (s_->connectResult >= 0) s_->connected = true;
    return s_->connectResult;
  }
  void setCloseCallback(MediaCloseCallback cb, void* user) override {
    s_->log.add("closeCallback");
    s_->close = cb;
    s_->closeUser = user;
  }
  bool isConnected() const override { return s_->connected; }
  void markDisconnected() override { s_->connected = false; }
  // The password parameter is unnamed and stays out of the log; the other arguments are all in the
  // text.
  int32_t openCamera(const std::string& key, const std::string& address, uint16_t port, const std::string& user,
                     const std::string& /*password*/) override {
    s_->log.add("openCamera " + key + " " + address + ":" + std::to_string(port) + " " + user);
    // Logged before the gate, so a test can see the call arrive while it is held. The results are
    // read after it, so they can still be changed during the wait.
    s_->openCameraGate.pass();
    // With openCameraFailures at 2 and openCameraResult at 0, three calls return -1, -1 and 0,
    // which exercises a caller that tries again.
    if (s_->openCameraFailures > 0) {
      --s_->openCameraFailures;
      return -1;
    }
    return s_->openCameraResult;
  }
  int32_t registerClient(int32_t id) override {
    s_->log.add("registerClient " + std::to_string(id));
    return s_->registerResult;
  }
  int32_t openStream(int32_t slot, const std::string& query) override {
    s_->log.add("openStream " + std::to_string(slot) + " " + query);
    return s_->openStreamResult;
  }
  void setPayloadCallback(int32_t slot, MediaPayloadCallback cb, void* user) override {
    s_->log.add("payloadCallback " + std::to_string(slot));
    // One callback is kept for all slots: the latest registration replaces the one before,
    // whatever slot it names.
    s_->payload = cb;
    s_->payloadUser = user;
  }
  int32_t play(int32_t slot) override {
    s_->log.add("play " + std::to_string(slot));
    return s_->playResult;
  }
  int32_t teardown(int32_t slot) override {
    s_->log.add("teardown " + std::to_string(slot));
    s_->teardownGate.pass();
    return 0;
  }

 private:
  std::shared_ptr<FakeMediaState> s_;
};

struct FakeDeviceState {
  CallLog log;
  Gate connectGate;
  // What connectControl returns; it is read after the gate, so a test can set it while the call is
  // held.
  std::atomic<int32_t> connectionId{7};
};

// Backends get this class through a factory that may run several times. The "create" and "destroy"
// lines in the shared log show how many were made and when each ended.
class FakeDeviceControl final : public IDeviceControl {
 public:
  explicit FakeDeviceControl(std::shared_ptr<FakeDeviceState> s) : s_(std::move(s)) { s_->log.add("create"); }
  ~FakeDeviceControl() override { s_->log.add("destroy"); }
  int32_t connectControl(const std::string& address, uint16_t port, const std::string& code) override {
    s_->log.add("connectControl " + address + ":" + std::to_string(port) + " " + code);
    s_->connectGate.pass();
    return s_->connectionId;
  }
  int32_t openDevice(const OpenDeviceArgs& a) override {
    // Tests compare this text, so its field order and spacing are part of what they rely on.
    s_->log.add("openDevice reopen=" + std::to_string(a.reopen) + " agent=" + std::to_string(a.agentId) + " " +
                a.channelKey + " maker=" + std::to_string(a.makerType) + " " + a.deviceAddress + ":" +
                std::to_string(a.devicePort) + " " + a.userName + " ch=" + std::to_string(a.channelNumber) +
                " st=" + std::to_string(a.streamType) + " client=" + std::to_string(a.clientId));
    return 0;
  }
  int32_t ptzMove(int32_t direction, int32_t step) override {
    s_->log.add("ptzMove " + std::to_string(direction) + " " + std::to_string(step));
    return 0;
  }
  int32_t cameraOperation(int32_t code, int32_t type) override {
    s_->log.add("cameraOperation " + std::to_string(code) + " " + std::to_string(type));
    return 0;
  }

 private:
  std::shared_ptr<FakeDeviceState> s_;
};

struct FakePlayerState {
  CallLog log;
  std::atomic<int32_t> startResult{0};
  std::atomic<int32_t> fps{0};
  std::atomic<int64_t> inputBytes{0};
};

class FakePlayer final : public IPlayerPort {
 public:
  explicit FakePlayer(std::shared_ptr<FakePlayerState> s) : s_(std::move(s)) {}
  int32_t open() override {
    s_->log.add("open");
    return 0;
  }
  int32_t close() override {
    s_->log.add("close");
    return 0;
  }
  // An empty or expired window adds " nowindow": 25 frames per second with no window logs "start
  // 25 nowindow". The rate is stored even when startResult reports a failure.
  int32_t start(std::weak_ptr<platform::VideoSurface> window, int32_t fps) override {
    s_->log.add(std::string("start ") + std::to_string(fps) + (window.expired() ? " nowindow" : ""));
    s_->fps = fps;
    return s_->startResult;
  }
  int32_t stop() override {
    s_->log.add("stop");
    return 0;
  }
  // Stream data is only counted in bytes, not logged, and the buffer is not read.
  int32_t inputData(const uint8_t*, size_t length) override {
    s_->inputBytes += static_cast<int64_t>(length);
    return 0;
  }
  int32_t frameRate() override { return s_->fps; }
  int32_t setRotate(int32_t on) override {
    s_->log.add("rotate " + std::to_string(on));
    return 0;
  }
  int32_t enableDraw(int32_t on) override {
    s_->log.add("draw " + std::to_string(on));
    return 0;
  }

 private:
  std::shared_ptr<FakePlayerState> s_;
};

// The three fakes' states and backends wired to them and to `store`.
struct FakeBackends {
  std::shared_ptr<FakeMediaState> media = std::make_shared<FakeMediaState>();
  std::shared_ptr<FakeDeviceState> device = std::make_shared<FakeDeviceState>();
  std::shared_ptr<FakePlayerState> player = std::make_shared<FakePlayerState>();
  CallLog channelQueries;
  Gate channelQueryGate;
  std::atomic<int32_t> channelQueryResult{0};
  std::function<void(const std::string&)> onChannelQuery;  // e.g. fill the store's channels

  // Fresh fakes, as if newly made (the query hook stays).
  void reset() {
    // Replaces the states instead of clearing them: fakes made earlier hold the old ones and
    // cannot write into the new logs. channelQueryGate is not replaced, so a closed one stays
    // closed.
    media = std::make_shared<FakeMediaState>();
    device = std::make_shared<FakeDeviceState>();
    player = std::make_shared<FakePlayerState>();
    channelQueries.clear();
    channelQueryResult = 0;
  }

  // The result refers to this object and to `store` by plain pointer, so both must outlive it.
  VideoBackends make(CDataStore* store) {
    VideoBackends b;
    // Captures the state itself, not this object, so devices made after a reset() by older
    // backends still share the older state.
    b.makeDeviceControl = [d = device] { return std::make_unique<FakeDeviceControl>(d); };
    b.player = std::make_unique<FakePlayer>(player);
    b.media = std::make_unique<FakeMediaSession>(media);
    b.store = [store] { return store; };
    b.queryChannels = [this](const std::string& id) {
      channelQueries.add(id);
      channelQueryGate.pass();
      // Runs after the gate and before the result is returned, so channels it puts in the store
      // are there when the query ends.
      if (onChannelQuery) onChannelQuery(id);
      return channelQueryResult.load();
    };
    return b;
  }
};

// ---- records of the login protocol, little-endian, texts zero-padded in GBK ----

inline void putText(std::vector<uint8_t>& out, size_t offset, size_t width, std::u16string_view text) {
  const std::string gbk = toAnsiString(text);
  // Keeps at most width - 1 bytes, so the zeroed buffer leaves a closing zero: a field of 64 holds
  // 63 bytes. The cut counts bytes, not characters. The width must be at least 1, and the field
  // must lie inside the buffer.
  std::memcpy(out.data() + offset, gbk.data(), std::min(gbk.size(), width - 1));
}

// Writes the low byte first on any host: 9300 is 0x2454 and becomes 54 24 00 00. The unsigned copy
// gives negative values their two's complement bytes.
inline void putInt(std::vector<uint8_t>& out, size_t offset, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(u >> (8 * i));
}

struct TestDevice {
  std::u16string id, user, password, cameraIdBase, address;
  int32_t port = 0;
};

inline std::vector<uint8_t> deviceRecords(const std::vector<TestDevice>& devices) {
  // A record is 3 x 64 bytes of text, then 32, then 64, then a 4-byte port: 292 in all. An empty
  // list gives an empty buffer.
  std::vector<uint8_t> out(devices.size() * 292, 0);
  for (size_t i = 0; i < devices.size(); ++i) {
    const size_t b = i * 292;
    putText(out, b + 0, 64, devices[i].id);
    putText(out, b + 64, 64, devices[i].user);
    putText(out, b + 128, 64, devices[i].password);
    putText(out, b + 192, 32, devices[i].cameraIdBase);
    putText(out, b + 224, 64, devices[i].address);
    putInt(out, b + 288, devices[i].port);
  }
  return out;
}

struct TestChannel {
  int32_t number = 0;
  std::u16string name;
  std::array<int32_t, 8> stream{};  // TC_bTCode (a byte) .. TC_ECQuality
};

inline std::vector<uint8_t> channelRecords(const std::vector<TestChannel>& channels) {
  // A record is a 4-byte number, 68 bytes of name and eight 4-byte places: 4 + 68 + 32 = 104.
  std::vector<uint8_t> out(channels.size() * 104, 0);
  for (size_t i = 0; i < channels.size(); ++i) {
    const size_t b = i * 104;
    putInt(out, b, channels[i].number);
    putText(out, b + 4, 68, channels[i].name);
    // The first stream value fills one byte, and the three after it stay zero. The others follow
    // at 4-byte steps, so stream[7] lies at offset 100 and ends the record.
    out[b + 72] = static_cast<uint8_t>(channels[i].stream[0]);
    for (size_t k = 1; k < 8; ++k) putInt(out, b + 72 + 4 * k, channels[i].stream[k]);
  }
  return out;
}

}  // namespace rv::test
