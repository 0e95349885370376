#pragma once
// The RTP (and RTCP) traffic of one stream, over one of two transports:
// - TCP: one connection to the server's RTP port (socket 100), on which the server sends
//   RTP packets back to back, each framed by the length in its header extension (see
//   rtp_tcp_framing.h); or a listening socket (102) that accepts one peer framed alike.
// - UDP: client sockets to the server's RTP port and the one above it (100, 101), local
//   sockets bound to an RTP port and the one above it (102, 103), paced sending of queued
//   packets and an RTCP report every 5 s.
//
// The session does no I/O outside pollOnce, which its owner's thread calls in a loop;
// every socket callback and every sink call runs inside it. The lock given at construction
// (or a CNullLock of its own) guards every operation and the whole poll round, so the
// sinks, and what they call, run with it held.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/lock.h"
#include "foundation/ref_object.h"
#include "foundation/tp_socket.h"
#include "foundation/tp_socket_listener.h"
#include "media/byte_fifo.h"
#include "media/rtp_packet.h"
#include "media/rtp_tcp_framing.h"

namespace rv {

class CRTCPPacket;
class RTPPacketSink;
class RTCPPacketSink;

class CRTPSession : public TPSocketListener {
 public:
  enum class Transport : int32_t { kUdp = 0, kTcp = 1 };
  // Socket ids, also the user ids every callback reports.
  static constexpr int32_t kRemoteRtp = 100;
  static constexpr int32_t kRemoteRtcp = 101;
  static constexpr int32_t kLocalRtp = 102;
  static constexpr int32_t kLocalRtcp = 103;
  // Report types.
  static constexpr int32_t kSenderReports = 1;
  static constexpr int32_t kReceiverReports = 2;

  static constexpr int32_t kOk = 0;
  static constexpr int32_t kFailed = -1;
  static constexpr int32_t kIdle = 1;  // pollOnce: nothing sent or received
  // waitForWork: something may be ready; the wait ran out.
  static constexpr int32_t kWorkReady = 1;
  static constexpr int32_t kWaitTimedOut = 0;

  static constexpr int32_t kDefaultBufferBytes = 32768;
  static constexpr int32_t kQueueLimit = 50;
  static constexpr size_t kHistoryLimit = 50;
  static constexpr size_t kSendQueueLimit = 1000;
  static constexpr uint64_t kSendIntervalMs = 10;
  static constexpr uint64_t kReportIntervalMs = 5000;
  static constexpr size_t kReportDatagramBytes = 255;
  static constexpr size_t kAddressBytes = 32;
  // A received piece goes into the stream buffer in parts small enough to fit behind the
  // longest packet that may still wait there unfinished.
  static constexpr int32_t kDeframePieceBytes = CFifoBuffer::kBytes - 1 - 0xFFFF;

  // `lock` null: a CNullLock of its own. Takes a reference on the lock.
  CRTPSession(int32_t sessionId, int32_t reportType, CLock* lock, Transport transport);
  ~CRTPSession() override;
  CRTPSession(const CRTPSession&) = delete;
  CRTPSession& operator=(const CRTPSession&) = delete;

  // These five always give kOk.
  int32_t setPacketSink(RTPPacketSink* sink);
  int32_t setReportSink(RTCPPacketSink* sink);
  int32_t setSelectTimeout(int32_t seconds, int32_t microseconds);
  // kind TPSocket::kSendBufferKind or kReceiveBufferKind, for the sockets made afterwards.
  int32_t setBufferSize(int32_t kind, int32_t bytes);
  int32_t setLocalBindAddress(const char* address, int32_t port);
  // The result of the last listen (a tp code); kFailed for an empty address or a port
  // below 1.
  [[nodiscard]] int32_t setLocalAddress(const char* address, int32_t port);
  // The result of the last connect (a tp code); kFailed for an empty host, a port below 1,
  // or (TCP) a second call: the remote end is set once per session.
  [[nodiscard]] int32_t setDistAddress(const char* host, int32_t port);
  // Blocks until one of the session's sockets is readable, `wakeFd` (when >= 0) is readable,
  // or `maxMs` passed; for a receiver between idle polls. A socket made after the wait
  // began is not watched: whoever makes one sets `wakeFd`, or the wait runs out.
  // kWorkReady, kWaitTimedOut, or kFailed when the wait failed.
  int32_t waitForWork(int32_t wakeFd, int32_t maxMs);
  // kIdle when the round neither sent nor received anything, else kOk.
  int32_t pollOnce();

  // Queues a packet to send (takes a reference); kFailed when the queue is full.
  [[nodiscard]] int32_t queuePacket(RTPPacket* packet);
  void setSSRC(uint32_t ssrc);
  void setRtcpEnabled(bool enabled);

  // UDP only: kOk when sent or when there is no RTCP socket; kFailed over TCP or when the
  // send fails.
  [[nodiscard]] int32_t sendSenderReport();
  [[nodiscard]] int32_t sendReceiverReport();

  // Cuts RTP packets out of the TCP byte stream of socket 100 or 102.
  void deframeTcp(int32_t socketId, const uint8_t* bytes, int32_t n);

  int32_t packetsSent();
  int32_t octetsSent();
  int32_t highestSequence();
  // Bytes skipped so far while looking for a good head, on either stream.
  uint64_t droppedBytes();
  Transport transport() const { return transport_; }

  // TPSocketListener
  int32_t onData(int32_t userId, int32_t connection, const uint8_t* data, int32_t length) override;
  int32_t onClose(int32_t userId, int32_t connection) override;
  int32_t onConnect(int32_t userId, int32_t connection, const char* peerAddress, uint16_t peerPort) override;
  int32_t onSendDone(int32_t userId, int32_t connection, int32_t sequence, int32_t bytes) override;
  int32_t onSendFailed(int32_t userId, int32_t connection, int32_t sequence, int32_t error) override;
  int32_t onQueueSize(int32_t, int32_t, int32_t, int32_t) override { return 0; }
  int32_t onTimer(int32_t, int32_t, int32_t) override { return 0; }

 protected:
  virtual int32_t deliverRtp(int32_t sessionId, int32_t socketId, RTPPacket* packet);
  virtual int32_t deliverRtcp(int32_t sessionId, int32_t socketId, CRTCPPacket* packet);

 private:
  struct Endpoint {
    std::string address;
    int32_t port = 0;
  };
  // One stream buffer and what its cutter has skipped.
  struct TcpStream {
    std::unique_ptr<CFifoBuffer> fifo;
    uint64_t skipped = 0;  // bytes dropped since the last good head
  };

  using PacketRef = RefPtr<RTPPacket>;

  std::unique_ptr<TPSocket>& socketSlot(int32_t id) { return sockets_[static_cast<size_t>(id - kRemoteRtp)]; }
  TPSocket* socketOf(int32_t id) { return socketSlot(id).get(); }
  // Closes socket `id` and makes the one that takes its place.
  template <class S, class... Args>
  S& replaceSocket(int32_t id, Args&&... args) {
    socketSlot(id).reset();
    auto made = std::make_unique<S>(std::forward<Args>(args)...);
    S& s = *made;
    socketSlot(id) = std::move(made);
    return s;
  }
  void applyOptions(TPSocket& s, int32_t sendBytes, int32_t recvBytes);
  int32_t connectClient(TPSocket& s, const char* host, int32_t port, int32_t bindPortOffset);
  int32_t listenTcp(const char* address, int32_t port);
  int32_t listenUdp(const char* address, int32_t port);
  int32_t connectTcp(const char* host, int32_t port);
  int32_t connectUdp(const char* host, int32_t port);

  int32_t pollTcp();
  int32_t pollUdp();
  bool sendQueuedTcp(uint64_t now);
  bool sendQueuedUdp(uint64_t now);
  bool receiveRtpDatagram(int32_t id);
  bool receiveRtcpDatagram(int32_t id);
  void splitRtcp(int32_t id, const uint8_t* data, size_t n);
  // Remembers a new sender (network order) and tells the sink; false when it was known.
  void trackPeer(int32_t id, uint32_t address, uint16_t port);
  int32_t sendReport(uint8_t type);
  // Cuts what the stream buffer holds; returns when it needs more bytes.
  void cutPackets(int32_t socketId, TcpStream& stream, RtpTcpMarkerOrder order);
  void deliverCut(int32_t socketId, const uint8_t* packet, const RtpTcpHead& head);

  RefPtr<CLock> lock_;
  const Transport transport_;
  const int32_t sessionId_;
  const int32_t reportType_;

  // Guarded by lock_.
  RTPPacketSink* packetSink_ = nullptr;
  RTCPPacketSink* reportSink_ = nullptr;
  std::array<std::unique_ptr<TPSocket>, 4> sockets_;  // by id - 100
  std::deque<PacketRef> sendQueue_;
  std::map<uint16_t, PacketRef> sentHistory_;  // UDP: by sequence number
  std::map<int32_t, PacketRef> inFlight_;      // TCP: by send request
  int32_t selectSeconds_ = 0;
  int32_t selectMicros_ = 1;
  int32_t recvBufferBytes_ = kDefaultBufferBytes;
  int32_t sendBufferBytes_ = kDefaultBufferBytes;
  Endpoint localBind_;
  Endpoint remote_;
  Endpoint localServer_;
  uint64_t lastSendMs_;
  uint64_t lastReportMs_;
  bool rtcpEnabled_ = true;
  uint32_t ssrc_ = 0;
  int32_t packetsSent_ = 0;
  int32_t octetsSent_ = 0;
  int32_t fractionLost_ = 0;
  int32_t cumulativeLost_ = 0;
  uint32_t rtpTimestamp_ = 0;
  int32_t highestSequence_ = 0;
  uint32_t rtpPeerAddress_ = 0;
  uint16_t rtpPeerPort_ = 0;
  int32_t rtpPeerConnection_ = -1;
  bool rtpPeerKnown_ = false;
  uint32_t rtcpPeerAddress_ = 0;
  uint16_t rtcpPeerPort_ = 0;
  TcpStream remoteStream_;  // socket 100
  TcpStream localStream_;   // socket 102
  uint64_t droppedTotal_ = 0;
  std::vector<uint8_t> datagram_;  // one received UDP datagram
};

}  // namespace rv
