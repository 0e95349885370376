/*
 * Moves RTP packets between one session and its TCP sockets. Each poll round first offers the
 * oldest queued packet to the client socket, then polls the sockets, whose callbacks come back
 * into the session. Received bytes go from onData through deframeTcp into the buffer of their
 * socket; cutPackets finds the packet heads there, and deliverCut copies each whole packet into a
 * pooled one for the sink. A sent packet moves from sendQueue_ to inFlight_ and is counted only
 * when onSendDone reports it finished.
 */
#include <algorithm>
#include <cstring>

#include "foundation/time_util.h"
#include "foundation/tp_tcp_client.h"
#include "foundation/tp_tcp_server.h"
#include "media/rtp_packet_pool.h"
#include "media/rtp_packet_sink.h"
#include "media/rtp_session.h"
#include "platform/debug_log.h"
#include "platform/net_socket.h"

// RTP over TCP: one connection each way, the packets cut out of the byte stream by the
// length their header extension carries, and sent ones held until the socket reports them.

namespace rv {

int32_t CRTPSession::listenTcp(const char* address, int32_t port) {
  auto& server = replaceSocket<TPTCPServer>(kLocalRtp, this, kLocalRtp);
  applyOptions(server, sendBufferBytes_, recvBufferBytes_);
  server.setMaxQueue(kQueueLimit);
  return server.listen(address, static_cast<uint16_t>(port));
}

int32_t CRTPSession::connectTcp(const char* host, int32_t port) {
  if (socketOf(kRemoteRtp) != nullptr) return kFailed;
  // The session's lock covers the connection: it is only used inside the session.
  auto& client = replaceSocket<TPTCPClient>(kRemoteRtp, kRemoteRtp, this, makeRef<CNullLock, CLock>().get());
  applyOptions(client, sendBufferBytes_, recvBufferBytes_);
  // Half as much again as the configured size: the default 32768 gives 49152 bytes.
  client.setRecvBufferSize(recvBufferBytes_ + recvBufferBytes_ / 2);
  client.setMaxQueue(kQueueLimit);
  return connectClient(client, host, port, 0);
}

int32_t CRTPSession::onData(int32_t userId, int32_t, const uint8_t* data, int32_t length) {
  LockGuard guard(*lock_);
  if (transport_ != Transport::kTcp || data == nullptr) return 0;
  int32_t at = 0;
  // Each piece is cut before the next is appended. What then waits in front of a new piece is one
  // unfinished packet, at most 65534 bytes because its length is a 16-bit number.
  while (at < length) {
    const int32_t piece = std::min(length - at, kDeframePieceBytes);
    deframeTcp(userId, data + at, piece);
    at += piece;
  }
  return 0;
}

void CRTPSession::deframeTcp(int32_t socketId, const uint8_t* bytes, int32_t n) {
  // onData calls this with the lock already held, so the lock must let the same thread in twice.
  LockGuard guard(*lock_);
  if (transport_ != Transport::kTcp || (socketId != kRemoteRtp && socketId != kLocalRtp)) return;
  const bool remote = socketId == kRemoteRtp;
  TcpStream& stream = remote ? remoteStream_ : localStream_;
  if (!stream.fifo) stream.fifo = std::make_unique<CFifoBuffer>();
  if (stream.fifo->append(bytes, n) != CFifoBuffer::kOk) {
    platform::debugPrint(remote ? "warning: _remoteRTPBuffer->AddData() failed!!\n"
                                : "warning: _localRTPBuffer->AddData() failed!!\n");
  }
  cutPackets(socketId, stream, remote ? RtpTcpMarkerOrder::kNetwork : RtpTcpMarkerOrder::kLowByteFirst);
}

void CRTPSession::cutPackets(int32_t socketId, TcpStream& stream, RtpTcpMarkerOrder order) {
  CFifoBuffer& fifo = *stream.fifo;
  for (;;) {
    const auto unread = static_cast<size_t>(fifo.length());
    const uint8_t* h = fifo.head();
    // A head that fails the checks does not stall the stream: skip to the next one that
    // passes them, keeping the bytes a head might still start in.
    size_t skip = 0;
    RtpTcpHead head = parseRtpTcpHead({h, unread}, order);
    // The search cannot run past the data: with fewer than 20 bytes left the parser answers
    // kNeedMore. Of 25 bytes without a good head, 6 are skipped and 19 stay for the next call.
    while (head.kind == RtpTcpHead::Kind::kBad) {
      ++skip;
      head = parseRtpTcpHead({h + skip, unread - skip}, order);
    }
    if (skip > 0) {
      (void)fifo.consume(static_cast<int32_t>(skip));
      // The skipped count may build up over several calls until a good head ends the gap and it is
      // logged once; droppedTotal_ is not cleared with it.
      stream.skipped += skip;
      droppedTotal_ += skip;
    }
    if (head.kind == RtpTcpHead::Kind::kNeedMore) return;
    if (stream.skipped > 0) {
      platform::debugPrint("warning: RTP over TCP, skipped %llu bytes to the next good head",
                           static_cast<unsigned long long>(stream.skipped));
      stream.skipped = 0;
    }
    // unread was measured before the skipped bytes were consumed, hence the subtraction. With 900
    // bytes of a 1400-byte packet here, the head stays in the buffer and is parsed again when more
    // arrives.
    if (unread - skip < head.packetBytes) return;
    // The packet is copied out of the buffer before its bytes are consumed. A good head gives at
    // least 20 bytes, so each pass shortens the buffer and the loop ends.
    deliverCut(socketId, fifo.head(), head);
    (void)fifo.consume(static_cast<int32_t>(head.packetBytes));
  }
}

void CRTPSession::deliverCut(int32_t socketId, const uint8_t* bytes, const RtpTcpHead& head) {
  const PacketRef p(CRTPPacketPool::getInstance()->get());
  const auto total = static_cast<int32_t>(head.packetBytes);
  if (p->reserve(total)) {
    std::memcpy(p->data(), bytes, head.packetBytes);
    // The payload starts after the framing's own header, whatever byte order its words use.
    p->setPayloadOffset(static_cast<int32_t>(head.headerBytes));
    // A 1400-byte packet with two CSRCs has a header of 20 + 8 = 28 bytes and a payload of 1372.
    p->setPayloadLength(total - static_cast<int32_t>(head.headerBytes));
  }
  if (packetSink_ != nullptr) deliverRtp(sessionId_, socketId, p.get());
}

int32_t CRTPSession::onClose(int32_t, int32_t) {
  LockGuard guard(*lock_);
  if (transport_ == Transport::kTcp && packetSink_ != nullptr)
    return packetSink_->onConnectionClosed(sessionId_, kLocalRtp);
  return 0;
}

int32_t CRTPSession::onConnect(int32_t userId, int32_t connection, const char* peerAddress, uint16_t peerPort) {
  LockGuard guard(*lock_);
  if (transport_ != Transport::kTcp) return 0;
  if (userId != kRemoteRtp && userId != kLocalRtp) {
    platform::debugPrint("onConnect wtf? \n");
    return 0;
  }
  // The first connection reported sets the peer; a later one gets -1 and leaves the stored
  // address, port and connection as they were.
  if (rtpPeerKnown_) return -1;
  rtpPeerKnown_ = true;
  platform::netParseAddress(peerAddress, rtpPeerAddress_);
  rtpPeerPort_ = peerPort;
  rtpPeerConnection_ = connection;
  if (packetSink_ != nullptr) return packetSink_->onPeerAddress(sessionId_, kLocalRtp, peerAddress, peerPort);
  return 0;
}

int32_t CRTPSession::onSendDone(int32_t, int32_t, int32_t sequence, int32_t bytes) {
  LockGuard guard(*lock_);
  if (transport_ != Transport::kTcp) return 0;
  auto it = inFlight_.find(sequence);
  if (it == inFlight_.end()) {
    platform::debugPrint("what the ??\n");
    return 0;
  }
  // A count above zero means a part is still to be written, so the packet stays in inFlight_ and
  // is not counted yet.
  if (bytes > 0) {
    platform::debugPrint("warning : RTP over TCP, send partial!!\n");
    return 0;
  }
  // p refers to the packet held by the map entry, so its lengths must be read before the entry is
  // erased.
  const RTPPacket& p = *it->second;
  ++packetsSent_;
  octetsSent_ += p.headerLength() + p.payloadLength();
  inFlight_.erase(it);
  return 0;
}

int32_t CRTPSession::onSendFailed(int32_t, int32_t, int32_t sequence, int32_t) {
  LockGuard guard(*lock_);
  // A request that can never go out no longer needs its packet.
  inFlight_.erase(sequence);
  return 0;
}

bool CRTPSession::sendQueuedTcp(uint64_t now) {
  TPSocket* s = socketOf(kRemoteRtp);
  if (s == nullptr || sendQueue_.empty() || now - lastSendMs_ < kSendIntervalMs) return false;
  // The time is noted before the send, so a refused packet also waits at least 10 ms; it keeps its
  // place at the front of the queue.
  lastSendMs_ = now;
  RTPPacket& p = *sendQueue_.front();
  const int32_t r = s->send(p.sequenceNumber(), p.data(), p.headerLength() + p.payloadLength());
  if (r < 0) return false;
  // A request number that wrapped onto one never reported replaces its packet.
  inFlight_[r] = std::move(sendQueue_.front());
  sendQueue_.pop_front();
  return true;
}

int32_t CRTPSession::pollTcp() {
  // Sending comes first so that the packet is already in inFlight_ when the polls below report its
  // request.
  bool busy = sendQueuedTcp(nowMs());
  for (int32_t id : {kLocalRtp, kLocalRtcp, kRemoteRtp, kRemoteRtcp}) {
    if (TPSocket* s = socketOf(id); s != nullptr && s->poll() == tp::kOk) busy = true;
  }
  return busy ? 0 : kIdle;
}

}  // namespace rv
