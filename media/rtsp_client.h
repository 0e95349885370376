#pragma once
// The TCP connection of one RTSP channel session. Received bytes are cut into whole RTSP
// messages (a message split across reads waits for its rest; two in one read come out in
// order; an oversized or unreadable one is skipped whole); responses go to the owner's
// onResponse, server requests to the owner's operation for their method. Sent messages
// are remembered until the socket reports them written.
//
// Threads: the owner's poll thread calls poll, and through it onData, onClose,
// onSendDone and onSendFailed; requesting threads call sendPDU. sentLock_ guards sent_;
// the framer is used by the poll thread only; the TCP client carries its own lock.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "foundation/message_stream_framer.h"
#include "foundation/pdu.h"
#include "foundation/ref_object.h"
#include "foundation/tp_socket_listener.h"
#include "foundation/tp_tcp_client.h"

namespace rv {

class CPDUHolder;
class CRTSPClientOwner;

namespace rtsp_client {
constexpr int32_t kNullHolder = -1;
constexpr int32_t kNoMessage = -2;
// Entries this far below a completed send sequence are taken as lost reports and released.
constexpr int32_t kSentWindow = 1000;
}  // namespace rtsp_client

class CRTSPClient final : public TPSocketListener, private MessageStreamSink<CPDU> {
 public:
  CRTSPClient(CRTSPClientOwner* owner, int32_t userId);
  ~CRTSPClient() override;
  CRTSPClient(const CRTSPClient&) = delete;
  CRTSPClient& operator=(const CRTSPClient&) = delete;

  // The send sequence (0 or more); rtsp_client::kNullHolder; kNoMessage when there is no
  // message or it cannot be written; another negative value is the socket's refusal (a tp
  // code).
  [[nodiscard]] int32_t sendPDU(int32_t connection, CPDUHolder* holder);
  // The TCP client's results (tp codes).
  [[nodiscard]] int32_t connect(const char* host, uint16_t port);
  int32_t close();
  // tp::kNothingReady when nothing happened.
  int32_t poll();
  // See TPSocket::waitForWork.
  int32_t waitForWork(int32_t wakeFd, int32_t maxMs);
  int32_t setSelectTimeout(int32_t seconds, int32_t microseconds);
  size_t rememberedCount();

  // TPSocketListener (poll thread).
  int32_t onData(int32_t userId, int32_t connection, const uint8_t* data, int32_t length) override;
  int32_t onClose(int32_t userId, int32_t connection) override;
  int32_t onConnect(int32_t userId, int32_t connection, const char* peerAddress, uint16_t peerPort) override;
  int32_t onSendDone(int32_t userId, int32_t connection, int32_t sequence, int32_t bytes) override;
  int32_t onQueueSize(int32_t, int32_t, int32_t, int32_t) override { return 0; }
  int32_t onTimer(int32_t, int32_t, int32_t) override { return 0; }
  int32_t onSendFailed(int32_t userId, int32_t connection, int32_t sequence, int32_t error) override;

 private:
  void onMessage(int32_t, int32_t, CPDU* message) override;
  void onMessageWithBody(int32_t, int32_t, CPDU* message, std::span<const uint8_t>) override;
  void onError(int32_t, int32_t, int32_t code) override;
  void dispatchRequest(CPDUHolder* holder);

  CRTSPClientOwner* owner_;
  const int32_t userId_;
  std::unique_ptr<TPTCPClient> tcp_;
  std::mutex sentLock_;
  std::map<int32_t, RefPtr<CPDUHolder>> sent_;  // guarded by sentLock_
  MessageStreamFramer<CPDU> framer_;
};

}  // namespace rv
