#pragma once
// The client of the platform's login service: one TCP connection, requests with bounded
// waits, heartbeats, and the replies put into the session data store.
//
// Replies carry no request number, but the service answers each request once and in order,
// so the n-th reply of a command answers its n-th request. A reply whose request has stopped
// waiting, or that nobody asked for, is dropped: it never answers a later wait and never
// replaces stored data. A request of a command whose earlier reply is still owed (a wait
// ran out) first connects afresh to the remembered server, so a reply that never comes
// cannot put every later one out of step.
//
// Threads: connect, setServer, reconnect, login, fetchData and queryChannels run on the
// owner's (user-interface) thread, one at a time. The receive thread runs the framer, the
// parser and the sink callbacks; the heartbeat thread sends heartbeats. pendingMutex_
// guards the request bookkeeping and orders it against connects and link loss; sendMutex_
// keeps each request's bytes in one piece.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "foundation/tcp_connection.h"
#include "platform/thread.h"
#include "platform_client/data_store.h"
#include "platform_client/heartbeat_pacer.h"
#include "platform_client/heartbeat_schedule.h"
#include "platform_client/platform_pdu.h"
#include "platform_client/platform_pdu_parser.h"
#include "platform_client/platform_reply_framer.h"
#include "platform_client/platform_sink.h"

namespace rv {

struct PlatformClientTimeouts {
  int32_t loginMs = 10000;
  int32_t dataMs = 30000;
  int32_t reconnectMs = 3000;
};

class CPlatformClient : public CTCPConnection, private IPlatformSink {
 public:
  static constexpr int32_t kOk = 0;
  static constexpr int32_t kFailed = -1;    // not sent, link lost, or the reply was malformed
  static constexpr int32_t kTimedOut = -2;  // no reply within the wait

  // Login result words; every other value lets the login go on.
  static constexpr int32_t kLoginAccepted = 0;
  static constexpr int32_t kLoginUnknownUser = 1;
  static constexpr int32_t kLoginWrongPassword = 2;

  // The process-wide client, created on first use (with the process-wide store).
  static CPlatformClient* getInstance();
  static void destroyInstance();

  // store null: the process-wide store, destroyed with this client. pacer null: one pass
  // per second.
  explicit CPlatformClient(CDataStore* store = nullptr, PlatformClientTimeouts timeouts = {},
                           std::unique_ptr<IHeartbeatPacer> pacer = nullptr);
  ~CPlatformClient() override;

  // Closes what the client holds, opens a new socket and connects within timeoutMs.
  [[nodiscard]] int32_t connect(const char* address, int32_t port, int32_t timeoutMs);
  void setServer(std::string address, int32_t port);
  // Closes the connection; waits in progress end with kFailed.
  void disconnect();
  // Connects again to the remembered server within the reconnect time-out.
  [[nodiscard]] int32_t reconnect();
  // The login result word, kTimedOut, or kFailed.
  [[nodiscard]] int32_t login(const char* userName, const char* password);
  // Service addresses, then the device list: kOk only when both valid replies arrived.
  [[nodiscard]] int32_t fetchData();
  // The channels of one device into the store's channel buffer.
  [[nodiscard]] int32_t queryChannels(std::string_view deviceId);

  bool isConnected() const { return connected_.load(); }
  CDataStore& store() { return *store_; }

 protected:
  int32_t onData(const uint8_t* data, int32_t length) override;
  int32_t onClose() override;

 private:
  static constexpr size_t kCommandCount = 5;

  // One command's requests and replies on the current connection.
  struct Pending {
    uint32_t sent = 0;      // requests sent
    uint32_t answered = 0;  // replies received
    uint32_t awaited = 0;   // the request number a wait is for; 0 = nobody waits
    bool done = false;      // the awaited reply arrived
    int32_t status = kOk;   // kOk, or kFailed for a malformed reply
    int32_t result = 0;     // its result word
  };

  // IPlatformSink, on the receive thread.
  void onResult(int32_t command, int32_t result) override;
  void onData(int32_t command, std::span<const uint8_t> body) override;

  int32_t request(PlatformCommand command, std::span<const uint8_t> bytes, int32_t timeoutMs, int32_t* resultWord);
  int32_t sendWhole(std::span<const uint8_t> bytes);
  template <class Apply>
  void completeReply(PlatformCommand command, int32_t result, bool valid, size_t bodyBytes, Apply apply);
  void storeServiceAddresses(std::span<const uint8_t> body);
  void markLinkLost(const char* why);
  void heartbeatLoop();

  CDataStore* store_;
  const bool ownsStoreInstance_;
  const PlatformClientTimeouts timeouts_;

  CPlatformPduParser parser_{this};
  CPlatformReplyFramer framer_{parser_};  // receive thread only (reset while none runs)

  std::string serverAddress_;  // owner's thread only
  int32_t serverPort_ = 0;     // owner's thread only

  std::atomic<bool> connected_{false};
  std::mutex sendMutex_;

  std::mutex pendingMutex_;
  std::condition_variable pendingCv_;
  std::array<Pending, kCommandCount> pending_{};  // guarded by pendingMutex_
  uint64_t linkGeneration_ = 0;                   // guarded by pendingMutex_; moves on connect and loss

  std::unique_ptr<IHeartbeatPacer> pacer_;
  CHeartbeatSchedule schedule_;  // heartbeat thread only
  platform::Thread heartbeatThread_;
};

}  // namespace rv
