#pragma once
// One RTSP channel of the client: one connection to one RTSP server, a poll thread that
// drives it, a CSeq counter and the requests waiting for their responses. SETUP asks for
// RTP over TCP (or UDP) and returns the server's session text and ports; PLAY is sent
// without waiting; TEARDOWN waits for its response. The connection is made by the first
// SETUP and stays open; a SETUP naming another host or port moves the channel there.
//
// Threads: rtspSetup, rtspPlay and rtspTeardown run on callers' threads (connection
// lifecycle serialised by apiMutex_); the poll thread runs onResponse, onClose and the
// request operations. stateMutex_ guards the connection's live and closed client (see
// PolledConnection), host_ and port_; pendingLock_ guards the pending map and the
// completion of a pending request. Lock order: apiMutex_,
// stateMutex_, the connection's socket lock; the poll thread takes the socket lock, then
// pendingLock_.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "foundation/critical_section.h"
#include "foundation/ref_object.h"
#include "media/polled_connection.h"
#include "media/rtsp_client.h"
#include "media/rtsp_client_owner.h"
#include "media/rtsp_pdu_holder.h"
#include "platform/auto_reset_event.h"

namespace rv {

class CPDUResponse;

namespace rtsp_session {
constexpr int32_t kOk = 0;
constexpr int32_t kFailed = -1;
constexpr int32_t kTableSize = 36;
constexpr int32_t kDefaultRequestTimeoutMs = 30000;  // SETUP and TEARDOWN
constexpr int32_t kDefaultConnectTimeoutSeconds = 3;
constexpr int32_t kMaxPortDigits = 9;
}  // namespace rtsp_session

struct RTSPSetupRequest {
  char url[256] = {};          // the whole URL with its query
  char localAddress[16] = {};  // not sent
  int32_t clientRtpPort = 0;
  int32_t token = 0;
  int32_t tcp = 1;  // 1: RTP over TCP
};

struct RTSPSetupResult {
  char session[64] = {};
  int32_t serverRtpPort = 0;
  int32_t serverRtcpPort = 0;
};

// A request waiting for its response. The poll thread writes status (and result) under the
// session's pending lock before it sets the event.
struct PendingRequest {
  platform::AutoResetEvent reply;
  RTSPSetupResult* result = nullptr;  // SETUP only
  int32_t status = 0;
  // A response (or the close) has set status; guarded by the session's pending lock. A
  // close after the response leaves the answer as it came.
  bool completed = false;
  RefPtr<CPDUHolder> holder;  // while registered
};

struct RTSPUrl {
  char host[16] = {};
  int32_t port = 0;
};

// "rtsp://" host ':' port '/' ...: a host of 7 to 15 characters and 1 to 9 port digits.
// rtsp_session::kOk or kFailed; reads nothing beyond the text.
[[nodiscard]] int32_t parseRtspUrl(std::string_view url, RTSPUrl& out);

// Results of readServerPorts.
namespace server_ports {
constexpr int32_t kRead = 1;
constexpr int32_t kAbsent = 0;       // the ports are left as they were
constexpr int32_t kUnreadable = -1;  // present, but not a port or a pair of them
}  // namespace server_ports

// Reads "server_port=" RTP[-RTCP] from a Transport text into result (server_ports codes).
[[nodiscard]] int32_t readServerPorts(std::string_view transport, RTSPSetupResult& result);

class CRTSPSession final : public CRTSPClientOwner {
 public:
  struct Timeouts {
    int32_t connectSeconds = rtsp_session::kDefaultConnectTimeoutSeconds;
    int32_t setupMs = rtsp_session::kDefaultRequestTimeoutMs;
    int32_t teardownMs = rtsp_session::kDefaultRequestTimeoutMs;
  };

  CRTSPSession();
  ~CRTSPSession() override;
  CRTSPSession(const CRTSPSession&) = delete;
  CRTSPSession& operator=(const CRTSPSession&) = delete;

  // rtsp_session::kOk when the server answered 200 in time; kFailed otherwise. result is
  // cleared first and filled only from this SETUP's response.
  [[nodiscard]] int32_t setup(const RTSPSetupRequest& request, RTSPSetupResult& result);
  // kOk handed to the connection; kFailed not connected. A given pending request is
  // registered under the CSeq; its owner calls forget before destroying it.
  [[nodiscard]] int32_t play(std::string_view session, PendingRequest* pending);
  // kOk after the exchange (its status is not reported); kFailed not connected.
  [[nodiscard]] int32_t teardown(std::string_view session);
  void forget(PendingRequest* pending);
  // Closes the connection and joins the poll thread (the channel's end of life).
  void close();

  void setTimeouts(const Timeouts& timeouts);
  bool connected();
  bool hasPollThread();

  // CRTSPClientOwner (poll thread).
  int32_t onConnect(int32_t, int32_t) override { return 0; }
  int32_t onClose(int32_t userId, int32_t connection) override;
  int32_t onResponse(int32_t userId, int32_t connection, CPDUHolder* holder) override;

 private:
  RefPtr<CPDUHolder> newRequest(int32_t method, std::string_view session);
  int32_t ensureConnection(const RTSPUrl& url);
  void closeLocked();  // under apiMutex_
  int32_t sendRequestAndWait(CPDUHolder* holder, RTSPSetupResult* result, int32_t timeoutMs);
  int32_t sendRequest(CPDUHolder* holder, PendingRequest* pending);
  int32_t sendOnConnection(CPDUHolder* holder);
  void applyResponse(PendingRequest& pending, const CPDUResponse& response);
  void failAllPending();

  std::mutex apiMutex_;
  std::mutex stateMutex_;
  // Lifecycle calls under apiMutex_.
  PolledConnection<CRTSPClient> link_{stateMutex_, rtsp_session::kDefaultConnectTimeoutSeconds};
  char host_[16] = {};  // guarded by stateMutex_
  int32_t port_ = 0;    // guarded by stateMutex_
  std::atomic<int32_t> cseq_{1};
  std::atomic<int32_t> setupMs_{rtsp_session::kDefaultRequestTimeoutMs};
  std::atomic<int32_t> teardownMs_{rtsp_session::kDefaultRequestTimeoutMs};
  CriticalSection pendingLock_;
  std::map<int32_t, PendingRequest*> pending_;  // guarded by pendingLock_
};

// The process-wide table of channels; the media session uses channel 0.
CRTSPSession* rtspSessionAt(int32_t channel);

// Entry functions: as the session's calls; a channel outside 0..35 gives
// rtsp_session::kFailed.
[[nodiscard]] int32_t rtspSetup(int32_t channel, const RTSPSetupRequest* request, RTSPSetupResult* result);
[[nodiscard]] int32_t rtspPlay(int32_t channel, const char* session, PendingRequest* pending = nullptr);
[[nodiscard]] int32_t rtspTeardown(int32_t channel, const char* session);

}  // namespace rv
