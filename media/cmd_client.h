#pragma once
// The client end of the command protocol towards the platform's media service: one TCP
// connection, one poll thread that drives it, and the three operations the stream road
// needs (loginSvr while connecting, addCamera, addClient). Every request carries the unit
// "BLS" and a per-client sequence number; a waiting request is completed by the response
// whose envelope carries the same sequence and whose class is the one the request expects.
//
// Threads: connectServer, disconnect, addCamera and addClient run on the caller's thread
// (lifecycle calls serialised by apiMutex_); onData and onClose run on the poll thread.
// stateMutex_ guards the connection's live and closed client (see PolledConnection) and
// server_; pendingLock_ guards the pending map and the completion of a pending request.
// Lock order: apiMutex_, stateMutex_, then the TCP client's lock;
// the poll thread takes the TCP client's lock, then pendingLock_ or closeMutex_.
// A waiting request reads its outcome and leaves the pending map in one step under
// pendingLock_, so a reply either completes it (status and output together) or finds
// nothing: a call that reports a time-out never has its output written.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "cmdproto/cmd_message.h"
#include "foundation/critical_section.h"
#include "foundation/message_stream_framer.h"
#include "foundation/tp_socket_listener.h"
#include "foundation/tp_tcp_client.h"
#include "media/polled_connection.h"
#include "platform/auto_reset_event.h"

namespace rv {

class CCmdRequest;

namespace cmd_client {
constexpr int32_t kOk = 0;
constexpr int32_t kFailed = -1;
constexpr int32_t kTableSize = 36;
constexpr int32_t kDefaultCommandTimeoutMs = 15000;
constexpr int32_t kDefaultConnectTimeoutSeconds = 10;
// The unit every request of this client names ("BLS").
constexpr int32_t kUnitBls = 3;
}  // namespace cmd_client

struct CmdServerAddress {
  char address[16] = {};  // dotted IPv4, at most 15 characters
  int32_t port = 0;       // low 16 bits used
  uint8_t reserved[8] = {};
};

struct CmdCameraParams {
  int32_t devtype = 0;
  char deviceAddress[16] = {};
  uint16_t devicePort = 0;
  char userName[32] = {};
  char password[32] = {};
  char cameraId[32] = {};
  uint8_t reserved[8] = {};
};

struct CmdClientParams {
  char clientName[64] = {};
  uint8_t reserved[24] = {};
  int32_t clientId = 0;
  int32_t token = 0;
  int32_t cameraSessionId = 0;
};

struct AddCameraResult {
  char url[1024] = {};
  int32_t cameraSessionId = 0;
};

// Called on the poll thread when the media service closes the connection; the result is
// ignored.
using CmdCloseCallback = int32_t (*)(int32_t handle, void* userData);

class CCmdClient final : public TPSocketListener, private MessageStreamSink<CCmdMessage> {
 public:
  struct Timeouts {
    int32_t connectSeconds = cmd_client::kDefaultConnectTimeoutSeconds;
    int32_t commandMs = cmd_client::kDefaultCommandTimeoutMs;  // loginSvr, addCamera, addClient(-1)
  };

  CCmdClient();
  ~CCmdClient() override;
  CCmdClient(const CCmdClient&) = delete;
  CCmdClient& operator=(const CCmdClient&) = delete;

  // Results are cmd_client codes.
  // kOk connected and logged in; kFailed already connected, connect failure or loginSvr
  // failure.
  [[nodiscard]] int32_t connectServer(int32_t handle, const CmdServerAddress& server);
  // kOk; kFailed when not connected.
  [[nodiscard]] int32_t disconnect();
  // kOk; kFailed not connected, no (fitting) response in time, send failure, status not
  // 200. The result is written only from a 200 addCamera response.
  [[nodiscard]] int32_t addCamera(const CmdCameraParams& params, AddCameraResult& result);
  // timeoutMs -1: the command time-out; 0: sent without waiting (kOk at once). As addCamera.
  [[nodiscard]] int32_t addClient(const CmdClientParams& params, int32_t& clientSessionId, int32_t timeoutMs);
  // Sets the pair the poll thread calls when the service closes the connection. Waits for a
  // callback that is running, so after it returns the old user data is no longer used.
  // Always kOk.
  int32_t setCloseCallback(CmdCloseCallback callback, void* userData);
  // For tests: runs on the waiting thread after the wait for a reply ended (answered or
  // timed out), before its outcome is read. Set before the first request.
  void setWaitEndedHook(std::function<void(bool answered)> hook);

  // Sends request stamped with this client's server, unit and next sequence; with a
  // time-out above 0 waits for the response. The outcome is status (kOk or kFailed); the
  // result is always kOk.
  int32_t sendAndWait(CCmdRequest& request, void* output, int32_t& status, int32_t timeoutMs);

  void setTimeouts(const Timeouts& timeouts);
  bool connected();
  // True while a poll thread exists (also one that has been asked to stop and not joined).
  bool hasPollThread();

  // TPSocketListener, called on the poll thread.
  int32_t onData(int32_t userId, int32_t connection, const uint8_t* data, int32_t length) override;
  int32_t onClose(int32_t userId, int32_t connection) override;
  int32_t onConnect(int32_t, int32_t, const char*, uint16_t) override { return 0; }
  int32_t onSendDone(int32_t, int32_t, int32_t, int32_t) override { return 0; }
  int32_t onQueueSize(int32_t, int32_t, int32_t, int32_t) override { return 0; }
  int32_t onTimer(int32_t, int32_t, int32_t) override { return 0; }

 private:
  struct PendingRequest {
    platform::AutoResetEvent reply;
    void* output = nullptr;
    int32_t expectedOperation = 0;  // the response class this request takes
    int32_t status = 0;
    bool completed = false;  // a reply (or the close) has set status and output; guarded by pendingLock_
  };

  // MessageStreamSink: whole messages cut from the received bytes (poll thread).
  void onMessage(int32_t, int32_t, CCmdMessage* message) override;
  void onMessageWithBody(int32_t, int32_t, CCmdMessage* message, std::span<const uint8_t>) override;
  void onError(int32_t, int32_t, int32_t code) override;

  void completeFromResponse(CCmdMessage& message);
  static void copyOutput(CCmdMessage& response, void* output);
  void failAllPending();
  void reportClose();

  std::mutex apiMutex_;
  std::mutex stateMutex_;
  // Lifecycle calls under apiMutex_.
  PolledConnection<TPTCPClient> link_{stateMutex_, cmd_client::kDefaultConnectTimeoutSeconds};
  CmdServerAddress server_;  // guarded by stateMutex_
  std::atomic<int32_t> sequence_{1};
  // The close callback and its user data are one pair: set together, read together, and
  // the callback runs with closeMutex_ held (recursive: the callback may set a new pair).
  std::recursive_mutex closeMutex_;
  CmdCloseCallback closeCallback_ = nullptr;  // guarded by closeMutex_
  void* closeUserData_ = nullptr;             // guarded by closeMutex_
  std::function<void(bool)> waitEndedHook_;   // set before any request
  std::atomic<int32_t> handle_{0};
  std::atomic<int32_t> commandTimeoutMs_{cmd_client::kDefaultCommandTimeoutMs};
  CriticalSection pendingLock_;
  std::map<uint32_t, PendingRequest*> pending_;  // guarded by pendingLock_
  // Used only by the poll thread (and by connectServer before it starts one).
  MessageStreamFramer<CCmdMessage> framer_;
};

// The process-wide table of command-channel clients; the media session uses entry 0.
CCmdClient* cmdClientAt(int32_t handle);

// Handle functions: as the client's calls; a handle outside 0..35 gives cmd_client::kFailed.
[[nodiscard]] int32_t cmdConnect(int32_t handle, const CmdServerAddress* server);
[[nodiscard]] int32_t cmdDisconnect(int32_t handle);
[[nodiscard]] int32_t cmdAddCamera(int32_t handle, const CmdCameraParams* params, AddCameraResult* result);
[[nodiscard]] int32_t cmdAddClient(int32_t handle, const CmdClientParams* params, int32_t* clientSessionId,
                                   int32_t timeoutMs);
int32_t cmdSetCloseCallback(int32_t handle, CmdCloseCallback callback, void* userData);

}  // namespace rv
