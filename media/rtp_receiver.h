#pragma once
// One stream endpoint: an RTP session over TCP and a worker thread that polls it, handing
// the payload of every RTP packet to an RTPPayloadCallback. The worker runs from
// construction on and idles until the owner enables the receiver.
//
// Threads: the worker runs threadBody, and inside it the session's poll round, the socket
// callbacks, onRTPPacket and the payload callback, with the receiver's lock and the
// session's lock held. The owner's threads call open, setPayloadCallback, the session text
// and setEnabled; the destructor stops and joins the worker (after its current round).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/critical_section.h"
#include "foundation/work_thread.h"
#include "media/rtcp_packet_sink.h"
#include "media/rtp_packet_sink.h"
#include "media/rtp_session.h"
#include "platform/auto_reset_event.h"
#include "platform/tcp_wakeup.h"

namespace rv {

// Called once per packet on the receiver's thread, in arrival order. The payload is valid
// only during the call; the result is ignored.
using RTPPayloadCallback = int32_t (*)(const uint8_t* payload, int32_t length, void* user);

class CRTPReceiver : public RTPPacketSink, public RTCPPacketSink, public CWorkThread {
 public:
  static constexpr int32_t kSessionId = 1;
  static constexpr int32_t kReceiveBufferBytes = 65536;
  static constexpr uint32_t kIdleSleepMs = 5;  // without an eventfd
  // The longest idle wait of an enabled receiver: bounds how late a socket made during it is
  // first read. A disabled one waits for setEnabled or the stop without a limit.
  static constexpr int32_t kIdleWaitMs = 100;
  static constexpr size_t kSessionTextBytes = 64;

  CRTPReceiver();
  ~CRTPReceiver() override;

  static constexpr int32_t kOk = 0;
  static constexpr int32_t kFailed = -1;
  static constexpr int32_t kCallbackSet = 1;

  // False when the worker could not be started: such a receiver never delivers anything.
  bool started() const { return started_; }

  // kOk over TCP; over UDP the local RTP port bound, or kFailed when none of the ports
  // could be.
  [[nodiscard]] int32_t open();
  // Installs both together: the worker sees the old pair or the new one, never a mix, and
  // once this returns the old callback is no longer running nor called again. Always
  // kCallbackSet.
  int32_t setPayloadCallback(RTPPayloadCallback callback, void* user);

  CRTPSession& session() { return *session_; }
  // The stream's RTSP session text (at most 63 characters). Guarded by the owner's lock.
  const std::string& sessionText() const { return sessionText_; }
  void setSessionText(const char* text);
  void setEnabled(bool on);
  bool enabled() const { return enabled_.load(); }
  // True once the server closed the RTP connection.
  bool connectionClosed() const { return closed_.load(); }
  uint64_t packetsReceived() const { return packets_.load(); }
  uint64_t payloadBytesReceived() const { return payloadBytes_.load(); }

  // RTPPacketSink
  int32_t onRTPPacket(int32_t sessionId, int32_t socketId, RTPPacket* packet) override;
  int32_t onPeerAddress(int32_t, int32_t, const char*, uint16_t) override { return 0; }
  int32_t onConnectionClosed(int32_t sessionId, int32_t socketId) override;
  // RTCPPacketSink
  int32_t onRTCPPacket(int32_t, int32_t, CRTCPPacket*) override { return 0; }

  // One round of the worker; 0.
  int32_t threadBody();

 protected:
  int32_t step() override { return threadBody(); }
  // The stop request first, then the wake-up, so the woken worker sees the request.
  int32_t stop() override;

 private:
  CriticalSection lock_;  // held by every worker round and by the destructor
  std::unique_ptr<CRTPSession> session_;
  std::string sessionText_;
  bool started_ = false;  // set by the constructor
  std::atomic<bool> enabled_{false};
  std::atomic<bool> closed_{false};
  std::atomic<uint64_t> packets_{0};
  std::atomic<uint64_t> payloadBytes_{0};
  CriticalSection callbackSection_;  // guards the pair below and each call through it
  RTPPayloadCallback callback_ = nullptr;
  void* user_ = nullptr;
  platform::AutoResetEvent wake_;  // cuts an idle sleep short when stopping (no eventfd)
  platform::TcpWakeup wakeup_;     // ends an idle wait: a stop, a change of enabled
};

}  // namespace rv
