#pragma once
// The user-interface side of the module bus: connects the platform's control service,
// opens a camera channel for control, and sends pan/tilt and camera-operation commands for
// the channel opened last. Connect and open block the caller until their reply arrives or
// the reply time-out passes. A command waits until the platform answered it, its link was
// found closed, or the command time-out passed, so that a press that did not reach the
// platform says so. Creating the client builds and starts the whole bus; destroying it
// stops and deletes it.
//
// Threads: connectControl and openDevice are serialised by the table lock, which is held
// across their waits; commands take only the current-key lock, so they go out even while a
// connect or open waits. Every waiter waits on its own slot (one condition for all, woken
// for each reply). onReply runs on the router's thread and takes the endpoint's table lock,
// then the slot lock, never the table lock of this client.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/critical_section.h"
#include "modules/bus_endpoint.h"

namespace rv {

struct DeviceClientOptions {
  uint32_t replyTimeoutMs = 20000;
  // Longer than the agent's own wait for the platform's answer (commandAnswerMs), so its
  // answer, not this time-out, normally ends a command's wait.
  uint32_t commandTimeoutMs = 5000;
  RouterOptions router;
};

class CDeviceClient {
 public:
  // connectControl results.
  static constexpr int32_t kEmptyAddress = -101;
  static constexpr int32_t kNoReply = -102;
  static constexpr int32_t kConnectRefused = -103;
  // openDevice results (kNoReply as well).
  static constexpr int32_t kBadText = -1;  // empty key, address or user; or a text holding '$'
  static constexpr int32_t kBadMaker = -4;
  static constexpr int32_t kOpenFailed = -101;

  static constexpr int32_t kStreamTypeDefault = 1;
  static constexpr int32_t kClientIdDefault = 9;

  explicit CDeviceClient(DeviceClientOptions options = {});
  ~CDeviceClient();
  CDeviceClient(const CDeviceClient&) = delete;
  CDeviceClient& operator=(const CDeviceClient&) = delete;

  // The agent id (1 or more), or kEmptyAddress, kNoReply, kConnectRefused.
  [[nodiscard]] int32_t connectControl(std::u16string_view address, int32_t port, std::u16string_view accessCode);
  // The handle (1 or more), or kBadText, kBadMaker, kNoReply, kOpenFailed. Maker type 1 is
  // "velar", 2 "kvx". Without `reopen` a channel opened before returns its handle at once.
  [[nodiscard]] int32_t openDevice(bool reopen, int64_t agentId, std::u16string_view channelKey, int32_t makerType,
                                   std::u16string_view deviceAddress, int32_t devicePort, std::u16string_view userName,
                                   std::u16string_view password, int32_t channelNumber, int32_t streamType,
                                   int32_t clientId);
  // Commands for the current key: bus_result::kOk when the platform answered it with a 2xx
  // status; else the bus result (kNotFound: no grant for the device, so no agent;
  // kConnectFailed, kEncodeFailed, kQueueFailed: it did not go out; kHttpStatus: another
  // status; kLinkClosed: the link closed first; kNoAnswer: none in the agent's wait), or
  // kNoReply.
  [[nodiscard]] int32_t ptzMove(int32_t direction, int32_t step);
  [[nodiscard]] int32_t cameraOperation(int32_t operationCode, int32_t type);
  // The position and preset commands the bus also carries (cuSit, cuPrePoint).
  [[nodiscard]] int32_t sitPosition(int32_t x, int32_t y, int32_t z);
  [[nodiscard]] int32_t gotoPrePoint(int32_t point);
  // What the router's post returns, or module_result::kNoTarget without a router or when
  // the bus's threads did not all start; a request is registered and gets a slot first.
  [[nodiscard]] int32_t sendMessage(BusMessage& message);

  static int32_t onReply(void* owner, const BusEnvelope& envelope, void* client);

  std::string currentKey();
  CModuleRouter* router() { return endpoint_ ? endpoint_->router() : nullptr; }
  CBusEndpoint* endpoint() { return endpoint_.get(); }

 private:
  struct Slot {
    bool filled = false;
    BusMessage reply;
  };

  void addSlot(int32_t sequence);
  void storeReply(const BusMessage& reply);
  int32_t takeReply(int32_t sequence, BusMessage& out);
  void dropSlot(int32_t sequence);
  // Waits up to timeoutMs for the slot of `sequence`: 0 and the reply, or kNoReply (slot and
  // request gone).
  int32_t awaitReply(int32_t sequence, BusMessage& out, uint32_t timeoutMs);
  // Sends a camera command as a request and waits for its answer.
  int32_t command(BusMessage& message);
  int32_t findHandle(const std::string& key);
  void setCurrentKey(const std::string& key);
  // A zeroed request naming the current key.
  BusMessage commandFor(int32_t code);

  const DeviceClientOptions options_;
  std::unique_ptr<CBusEndpoint> endpoint_;
  bool modulesStarted_ = false;  // set by the constructor

  std::mutex slotMutex_;
  std::map<int32_t, Slot> slots_;  // guarded by slotMutex_
  std::condition_variable replyStored_;

  std::mutex keyMutex_;
  std::string currentKey_;  // guarded by keyMutex_

  CriticalSection tableLock_;
  std::map<int32_t, std::string> handles_;  // guarded by tableLock_
  int32_t handleCounter_ = 0;               // guarded by tableLock_
};

}  // namespace rv
