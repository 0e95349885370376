/*
 * Guards the session's state with one lock and passes the work to the TCP or UDP functions by
 * transport. Owners set sinks and options, then give a local or remote address, which listens or
 * connects. After that a polling thread alternates pollOnce, which holds the lock for a whole
 * round, with waitForWork, which lets go of it while it sleeps. Received packets reach the sinks
 * from inside a round.
 */
#include "media/rtp_session.h"

#include <span>
#include <utility>

#include "foundation/time_util.h"
#include "media/rtcp_packet.h"
#include "media/rtcp_packet_sink.h"
#include "media/rtp_packet_sink.h"
#include "platform/net_socket.h"

// What both transports share: the session's settings, its send queue and counters, the
// sinks, and the wait and the poll round that hand over to the transport's own round
// (rtp_session_tcp.cpp, rtp_session_udp.cpp).

namespace rv {

namespace {

bool emptyText(const char* s) { return s == nullptr || s[0] == '\0'; }

std::string cutAddress(const char* s) {
  std::string t(s);
  if (t.size() > CRTPSession::kAddressBytes - 1) t.resize(CRTPSession::kAddressBytes - 1);
  return t;
}

}  // namespace

// Without a lock a CNullLock stands in, so the other methods can lock without a null check. Both
// timers start now, so the first report falls due one full interval after construction.
CRTPSession::CRTPSession(int32_t sessionId, int32_t reportType, CLock* lock, Transport transport)
    : lock_(lock != nullptr ? RefPtr<CLock>(lock) : makeRef<CNullLock, CLock>()),
      transport_(transport),
      sessionId_(sessionId),
      reportType_(reportType),
      lastSendMs_(nowMs()),
      lastReportMs_(nowMs()),
      datagram_(static_cast<size_t>(TPSocket::kMaxDatagramBytes) + 1) {}

CRTPSession::~CRTPSession() {
  // The sockets close under the lock, before the packets their callbacks might name go.
  LockGuard guard(*lock_);
  for (auto& s : sockets_) s.reset();
  remoteStream_.fifo.reset();
  localStream_.fifo.reset();
  sendQueue_.clear();
  sentHistory_.clear();
  inFlight_.clear();
}

int32_t CRTPSession::setPacketSink(RTPPacketSink* sink) {
  LockGuard guard(*lock_);
  // The bare pointer is kept, so the sink must outlive its use here; null turns delivery off. With
  // a real lock, no round is still using the old sink once this returns.
  packetSink_ = sink;
  return kOk;
}

int32_t CRTPSession::setReportSink(RTCPPacketSink* sink) {
  LockGuard guard(*lock_);
  reportSink_ = sink;
  return kOk;
}

int32_t CRTPSession::setSelectTimeout(int32_t seconds, int32_t microseconds) {
  LockGuard guard(*lock_);
  // Kept for sockets made later, which get it through applyOptions, and also given to those that
  // already exist.
  selectSeconds_ = seconds;
  selectMicros_ = microseconds;
  for (auto& s : sockets_)
    if (s != nullptr) s->setSelectTimeout(seconds, microseconds);
  return kOk;
}

int32_t CRTPSession::setBufferSize(int32_t kind, int32_t bytes) {
  LockGuard guard(*lock_);
  // Only stored: sockets already made are not changed, so set the sizes before listening or
  // connecting. Another kind is ignored, still with kOk.
  if (kind == TPSocket::kSendBufferKind) sendBufferBytes_ = bytes;
  if (kind == TPSocket::kReceiveBufferKind) recvBufferBytes_ = bytes;
  return kOk;
}

int32_t CRTPSession::setLocalBindAddress(const char* address, int32_t port) {
  LockGuard guard(*lock_);
  // An empty address or a port below 1 leaves the earlier binding in place and still returns kOk.
  if (!emptyText(address) && port > 0) localBind_ = {cutAddress(address), port};
  return kOk;
}

void CRTPSession::applyOptions(TPSocket& s, int32_t sendBytes, int32_t recvBytes) {
  s.setBufferSize(TPSocket::kSendBufferKind, sendBytes);
  s.setBufferSize(TPSocket::kReceiveBufferKind, recvBytes);
  s.setSelectTimeout(selectSeconds_, selectMicros_);
}

// The offset moves both ends alike: with local port 4588, remote port 5000 and offset 1, it
// connects from 4589 to 5001. Without a local binding only the remote port is given.
int32_t CRTPSession::connectClient(TPSocket& s, const char* host, int32_t port, int32_t offset) {
  if (!localBind_.address.empty())
    return s.connectFrom(localBind_.address.c_str(), static_cast<uint16_t>(localBind_.port + offset), host,
                         static_cast<uint16_t>(port + offset));
  return s.connect(host, static_cast<uint16_t>(port + offset));
}

int32_t CRTPSession::setLocalAddress(const char* address, int32_t port) {
  LockGuard guard(*lock_);
  if (emptyText(address) || port < 1) return kFailed;
  localServer_ = {cutAddress(address), port};
  // The transport's function runs with the lock held, so a poll round cannot see the sockets half
  // set up.
  return transport_ == Transport::kTcp ? listenTcp(address, port) : listenUdp(address, port);
}

int32_t CRTPSession::setDistAddress(const char* host, int32_t port) {
  LockGuard guard(*lock_);
  if (emptyText(host) || port < 1) return kFailed;
  remote_ = {cutAddress(host), port};
  return transport_ == Transport::kTcp ? connectTcp(host, port) : connectUdp(host, port);
}

int32_t CRTPSession::queuePacket(RTPPacket* packet) {
  LockGuard guard(*lock_);
  // A full queue refuses the new packet and keeps those already waiting, so the caller must check
  // the result.
  if (packet == nullptr || sendQueue_.size() >= kSendQueueLimit) return kFailed;
  sendQueue_.emplace_back(packet);
  return kOk;
}

void CRTPSession::setSSRC(uint32_t ssrc) {
  LockGuard guard(*lock_);
  ssrc_ = ssrc;
}

void CRTPSession::setRtcpEnabled(bool enabled) {
  LockGuard guard(*lock_);
  rtcpEnabled_ = enabled;
}

// The counters are read under the lock because poll rounds run under it too, possibly on another
// thread.
int32_t CRTPSession::packetsSent() {
  LockGuard guard(*lock_);
  return packetsSent_;
}

int32_t CRTPSession::octetsSent() {
  LockGuard guard(*lock_);
  return octetsSent_;
}

int32_t CRTPSession::highestSequence() {
  LockGuard guard(*lock_);
  return highestSequence_;
}

uint64_t CRTPSession::droppedBytes() {
  LockGuard guard(*lock_);
  return droppedTotal_;
}

// Without a sink the packet is dropped and the result is 0, the same as a sink's plain success.
int32_t CRTPSession::deliverRtp(int32_t sessionId, int32_t socketId, RTPPacket* packet) {
  return packetSink_ != nullptr ? packetSink_->onRTPPacket(sessionId, socketId, packet) : 0;
}

int32_t CRTPSession::deliverRtcp(int32_t sessionId, int32_t socketId, CRTCPPacket* packet) {
  return reportSink_ != nullptr ? reportSink_->onRTCPPacket(sessionId, socketId, packet) : 0;
}

// Collects the handles and the time limit under the lock, then sleeps without it, so that setters
// and queuePacket are not held up. A packet queued during the sleep does not shorten it; only the
// wake handle or socket activity does.
int32_t CRTPSession::waitForWork(int32_t wakeFd, int32_t maxMs) {
  // Room for the four sockets and the wake handle.
  std::array<platform::NetPollEntry, 5> entries{};
  size_t count = 0;
  {
    LockGuard guard(*lock_);
    // Queued packets go out one per send interval, reports at theirs: the wait ends by then.
    if (!sendQueue_.empty() && maxMs > static_cast<int32_t>(kSendIntervalMs))
      maxMs = static_cast<int32_t>(kSendIntervalMs);
    // Sockets that do not exist or have no valid handle are left out, so the entries stay packed
    // from the front.
    for (int32_t id : {kLocalRtp, kRemoteRtp, kLocalRtcp, kRemoteRtcp}) {
      TPSocket* s = socketOf(id);
      if (s == nullptr) continue;
      const int32_t handle = s->socketHandle();
      if (handle >= 0) entries[count++] = {handle, true, false};
    }
    if (transport_ != Transport::kTcp && rtcpEnabled_ && socketOf(kRemoteRtcp) != nullptr) {
      const uint64_t now = nowMs();
      const uint64_t due = lastReportMs_ + kReportIntervalMs;
      // An overdue report gives 0, as the unsigned difference would wrap. Due at 5000 with the
      // clock at 4970 leaves 30 ms, which replaces a limit of 100.
      const int64_t left = due <= now ? 0 : static_cast<int64_t>(due - now);
      if (left < maxMs) maxMs = static_cast<int32_t>(left);
    }
  }
  if (wakeFd >= 0) entries[count++] = {wakeFd, true, false};
  // The limit is split into seconds and microseconds: 1250 ms becomes 1 and 250,000.
  const int32_t n = platform::netPoll(std::span(entries.data(), count), maxMs / 1000, (maxMs % 1000) * 1000);
  if (n < 0) return kFailed;
  // A signal on the wake handle also counts as work ready; the caller clears it.
  return n > 0 ? kWorkReady : kWaitTimedOut;
}

// The sinks are called inside this lock, so a slow sink holds up every other call that takes it.
int32_t CRTPSession::pollOnce() {
  LockGuard guard(*lock_);
  return transport_ == Transport::kTcp ? pollTcp() : pollUdp();
}

}  // namespace rv
