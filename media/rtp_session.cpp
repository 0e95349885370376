#include "media/rtp_session.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "foundation/time_util.h"
#include "foundation/tp_tcp_client.h"
#include "foundation/tp_tcp_server.h"
#include "foundation/tp_udp_client.h"
#include "foundation/tp_udp_server.h"
#include "media/rtcp_packet.h"
#include "media/rtcp_packet_pool.h"
#include "media/rtcp_packet_sink.h"
#include "media/rtp_datagram.h"
#include "media/rtp_packet.h"
#include "media/rtp_packet_pool.h"
#include "media/rtp_packet_sink.h"
#include "platform/debug_log.h"
#include "platform/net_socket.h"

namespace rv {

namespace {

constexpr const char* kSdesText = "tomvar";
constexpr uint8_t kSdesCname = 3;

bool emptyText(const char* s) { return s == nullptr || s[0] == '\0'; }

std::string cutAddress(const char* s) {
  std::string t(s);
  if (t.size() > CRTPSession::kAddressBytes - 1) t.resize(CRTPSession::kAddressBytes - 1);
  return t;
}

}  // namespace

CRTPSession::CRTPSession(int32_t sessionId, int32_t reportType, CLock* lock, Transport transport)
    : lock_(lock != nullptr ? lock : new CNullLock()),
      transport_(transport),
      sessionId_(sessionId),
      reportType_(reportType),
      lastSendMs_(nowMs()),
      lastReportMs_(nowMs()),
      datagram_(static_cast<size_t>(TPSocket::kMaxDatagramBytes) + 1) {}

CRTPSession::~CRTPSession() {
  LockGuard guard(*lock_);
  for (int32_t id = kRemoteRtp; id <= kLocalRtcp; ++id) destroySocket(id);
  remoteStream_.fifo.reset();
  localStream_.fifo.reset();
  for (RTPPacket* p : sendQueue_) p->Release();
  for (auto& [seq, p] : sentHistory_) p->Release();
  for (auto& [seq, p] : inFlight_) p->Release();
  sendQueue_.clear();
  sentHistory_.clear();
  inFlight_.clear();
}

void CRTPSession::destroySocket(int32_t id) {
  TPSocket*& s = socketOf(id);
  delete s;
  s = nullptr;
}

int32_t CRTPSession::setPacketSink(RTPPacketSink* sink) {
  LockGuard guard(*lock_);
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
  selectSeconds_ = seconds;
  selectMicros_ = microseconds;
  for (TPSocket* s : sockets_)
    if (s != nullptr) s->setSelectTimeout(seconds, microseconds);
  return kOk;
}

int32_t CRTPSession::setBufferSize(int32_t kind, int32_t bytes) {
  LockGuard guard(*lock_);
  if (kind == TPSocket::kSendBufferKind) sendBufferBytes_ = bytes;
  if (kind == TPSocket::kReceiveBufferKind) recvBufferBytes_ = bytes;
  return kOk;
}

int32_t CRTPSession::setLocalBindAddress(const char* address, int32_t port) {
  LockGuard guard(*lock_);
  if (!emptyText(address) && port > 0) localBind_ = {cutAddress(address), port};
  return kOk;
}

void CRTPSession::applyOptions(TPSocket& s, int32_t sendBytes, int32_t recvBytes) {
  s.setBufferSize(TPSocket::kSendBufferKind, sendBytes);
  s.setBufferSize(TPSocket::kReceiveBufferKind, recvBytes);
  s.setSelectTimeout(selectSeconds_, selectMicros_);
}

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
  if (transport_ == Transport::kTcp) {
    destroySocket(kLocalRtp);
    auto* server = new TPTCPServer(this, kLocalRtp);
    socketOf(kLocalRtp) = server;
    applyOptions(*server, sendBufferBytes_, recvBufferBytes_);
    server->setMaxQueue(kQueueLimit);
    return server->listen(address, static_cast<uint16_t>(port));
  }
  destroySocket(kLocalRtp);
  auto* rtp = new TPUDPServer(this, kLocalRtp);
  socketOf(kLocalRtp) = rtp;
  applyOptions(*rtp, sendBufferBytes_, recvBufferBytes_);
  int32_t r = rtp->listen(address, static_cast<uint16_t>(port));
  if (r < 0) return r;
  destroySocket(kLocalRtcp);
  auto* rtcp = new TPUDPServer(this, kLocalRtcp);
  socketOf(kLocalRtcp) = rtcp;
  applyOptions(*rtcp, recvBufferBytes_, recvBufferBytes_);
  return rtcp->listen(address, static_cast<uint16_t>(port + 1));
}

int32_t CRTPSession::setDistAddress(const char* host, int32_t port) {
  LockGuard guard(*lock_);
  if (emptyText(host) || port < 1) return kFailed;
  remote_ = {cutAddress(host), port};
  if (transport_ == Transport::kTcp) {
    if (socketOf(kRemoteRtp) != nullptr) return kFailed;
    // The session's lock covers the connection: it is only used inside the session.
    auto* client = new TPTCPClient(kRemoteRtp, this, new CNullLock());
    socketOf(kRemoteRtp) = client;
    applyOptions(*client, sendBufferBytes_, recvBufferBytes_);
    client->setRecvBufferSize(recvBufferBytes_ + recvBufferBytes_ / 2);
    client->setMaxQueue(kQueueLimit);
    return connectClient(*client, host, port, 0);
  }
  destroySocket(kRemoteRtp);
  auto* rtp = new TPUDPClient(this, kRemoteRtp);
  socketOf(kRemoteRtp) = rtp;
  applyOptions(*rtp, sendBufferBytes_, recvBufferBytes_);
  int32_t r = connectClient(*rtp, host, port, 0);
  if (r < 0) return r;
  destroySocket(kRemoteRtcp);
  auto* rtcp = new TPUDPClient(this, kRemoteRtcp);
  socketOf(kRemoteRtcp) = rtcp;
  applyOptions(*rtcp, sendBufferBytes_, recvBufferBytes_);
  return connectClient(*rtcp, host, port, 1);
}

int32_t CRTPSession::queuePacket(RTPPacket* packet) {
  LockGuard guard(*lock_);
  if (packet == nullptr || sendQueue_.size() >= kSendQueueLimit) return kFailed;
  packet->AddRef();
  sendQueue_.push_back(packet);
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

int32_t CRTPSession::deliverRtp(int32_t sessionId, int32_t socketId, RTPPacket* packet) {
  return packetSink_ != nullptr ? packetSink_->onRTPPacket(sessionId, socketId, packet) : 0;
}

int32_t CRTPSession::deliverRtcp(int32_t sessionId, int32_t socketId, CRTCPPacket* packet) {
  return reportSink_ != nullptr ? reportSink_->onRTCPPacket(sessionId, socketId, packet) : 0;
}

// ---- TCP ---------------------------------------------------------------------------------

int32_t CRTPSession::onData(int32_t userId, int32_t, const uint8_t* data, int32_t length) {
  LockGuard guard(*lock_);
  if (transport_ != Transport::kTcp || data == nullptr) return 0;
  int32_t at = 0;
  while (at < length) {
    const int32_t piece = std::min(length - at, kDeframePieceBytes);
    deframeTcp(userId, data + at, piece);
    at += piece;
  }
  return 0;
}

void CRTPSession::deframeTcp(int32_t socketId, const uint8_t* bytes, int32_t n) {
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
    while (head.kind == RtpTcpHead::Kind::kBad) {
      ++skip;
      head = parseRtpTcpHead({h + skip, unread - skip}, order);
    }
    if (skip > 0) {
      (void)fifo.consume(static_cast<int32_t>(skip));
      stream.skipped += skip;
      droppedTotal_ += skip;
    }
    if (head.kind == RtpTcpHead::Kind::kNeedMore) return;
    if (stream.skipped > 0) {
      platform::debugPrint("warning: RTP over TCP, skipped %llu bytes to the next good head",
                           static_cast<unsigned long long>(stream.skipped));
      stream.skipped = 0;
    }
    if (unread - skip < head.packetBytes) return;
    deliverCut(socketId, fifo.head(), head);
    (void)fifo.consume(static_cast<int32_t>(head.packetBytes));
  }
}

void CRTPSession::deliverCut(int32_t socketId, const uint8_t* bytes, const RtpTcpHead& head) {
  RTPPacket* p = CRTPPacketPool::getInstance()->get();
  p->AddRef();
  const auto total = static_cast<int32_t>(head.packetBytes);
  if (p->reserve(total)) {
    std::memcpy(p->data(), bytes, head.packetBytes);
    // The payload starts after the framing's own header, whatever byte order its words use.
    p->setPayloadOffset(static_cast<int32_t>(head.headerBytes));
    p->setPayloadLength(total - static_cast<int32_t>(head.headerBytes));
  }
  if (packetSink_ != nullptr) deliverRtp(sessionId_, socketId, p);
  p->Release();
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
  if (bytes > 0) {
    platform::debugPrint("warning : RTP over TCP, send partial!!\n");
    return 0;
  }
  RTPPacket* p = it->second;
  ++packetsSent_;
  octetsSent_ += p->headerLength() + p->payloadLength();
  p->Release();
  inFlight_.erase(it);
  return 0;
}

int32_t CRTPSession::onSendFailed(int32_t, int32_t, int32_t sequence, int32_t) {
  LockGuard guard(*lock_);
  // A request that can never go out no longer needs its packet.
  auto it = inFlight_.find(sequence);
  if (it != inFlight_.end()) {
    it->second->Release();
    inFlight_.erase(it);
  }
  return 0;
}

bool CRTPSession::sendQueuedTcp(uint64_t now) {
  TPSocket* s = socketOf(kRemoteRtp);
  if (s == nullptr || sendQueue_.empty() || now - lastSendMs_ < kSendIntervalMs) return false;
  lastSendMs_ = now;
  RTPPacket* p = sendQueue_.front();
  const int32_t r = s->send(p->sequenceNumber(), p->data(), p->headerLength() + p->payloadLength());
  if (r < 0) return false;
  auto [it, fresh] = inFlight_.emplace(r, p);
  if (!fresh) {  // a sequence number that wrapped onto a request never reported
    it->second->Release();
    it->second = p;
  }
  sendQueue_.pop_front();
  return true;
}

int32_t CRTPSession::pollTcp() {
  bool busy = sendQueuedTcp(nowMs());
  for (int32_t id : {kLocalRtp, kLocalRtcp, kRemoteRtp, kRemoteRtcp}) {
    if (TPSocket* s = socketOf(id); s != nullptr && s->poll() == tp::kOk) busy = true;
  }
  return busy ? 0 : kIdle;
}

// ---- UDP ---------------------------------------------------------------------------------

bool CRTPSession::sendQueuedUdp(uint64_t now) {
  TPSocket* s = socketOf(kRemoteRtp);
  if (s == nullptr || sendQueue_.empty() || now - lastSendMs_ < kSendIntervalMs) return false;
  lastSendMs_ = now;
  RTPPacket* p = sendQueue_.front();
  const int32_t length = p->headerLength() + p->payloadLength();
  if (length > p->capacity() || s->sendInside(0, p->data(), length) != length) return false;
  ++packetsSent_;
  octetsSent_ += length;
  if (sentHistory_.size() > kHistoryLimit) {
    sentHistory_.begin()->second->Release();
    sentHistory_.erase(sentHistory_.begin());
  }
  auto [it, fresh] = sentHistory_.emplace(p->sequenceNumber(), p);
  if (!fresh) {
    it->second->Release();
    it->second = p;
  }
  sendQueue_.pop_front();
  return true;
}

void CRTPSession::trackPeer(int32_t id, uint32_t address, uint16_t port) {
  const bool rtcp = id == kLocalRtcp;
  uint32_t& knownAddress = rtcp ? rtcpPeerAddress_ : rtpPeerAddress_;
  uint16_t& knownPort = rtcp ? rtcpPeerPort_ : rtpPeerPort_;
  if (knownAddress == address && knownPort == port) return;
  knownAddress = address;
  knownPort = port;
  const std::string text = platform::netAddressText(address);
  const uint16_t hostPort = platform::netPortToHost(port);
  if (rtcp) {
    if (reportSink_ != nullptr) reportSink_->onPeerAddress(sessionId_, id, text.c_str(), hostPort);
  } else if (packetSink_ != nullptr) {
    packetSink_->onPeerAddress(sessionId_, id, text.c_str(), hostPort);
  }
}

bool CRTPSession::receiveRtpDatagram(int32_t id) {
  platform::NetAddress from;
  const int32_t n = platform::netReceiveFrom(socketOf(id)->socketHandle(), datagram_.data(), datagram_.size(), from);
  if (n < 0) return false;
  if (packetSink_ == nullptr) return true;
  // The CSRC list and the extension must lie inside the datagram.
  const auto size = static_cast<size_t>(n);
  const int32_t header = rtpDatagramHeaderLength({datagram_.data(), size});
  if (header < 0 || n > RTPPacket::kMaxCapacity) {
    platform::debugPrint("drop rtp datagram of %d bytes: its header runs past it", n);
    return true;
  }
  RTPPacket* p = CRTPPacketPool::getInstance()->get();
  p->AddRef();
  (void)p->reserve(n);
  std::memcpy(p->data(), datagram_.data(), size);
  p->setPayloadLength(n - header);
  highestSequence_ = std::max<int32_t>(highestSequence_, p->sequenceNumber());
  if (id == kLocalRtp) trackPeer(id, from.address, from.port);
  deliverRtp(sessionId_, id, p);
  p->Release();
  return true;
}

bool CRTPSession::receiveRtcpDatagram(int32_t id) {
  platform::NetAddress from;
  const int32_t n = platform::netReceiveFrom(socketOf(id)->socketHandle(), datagram_.data(), datagram_.size(), from);
  if (n < 0) return false;
  if (reportSink_ == nullptr) return true;
  if (id == kLocalRtcp) trackPeer(id, from.address, from.port);
  splitRtcp(id, datagram_.data(), static_cast<size_t>(n));
  return true;
}

void CRTPSession::splitRtcp(int32_t id, const uint8_t* data, size_t n) {
  bool overrun = false;
  walkRtcpCompound(
      {data, n},
      [&](size_t at, size_t) {
        CRTCPPacket* p = CRTCPPacketPool::getInstance()->get();
        p->AddRef();
        p->setData(data + at, static_cast<int32_t>(n - at));
        deliverRtcp(sessionId_, id, p);
        p->Release();
      },
      &overrun);
  if (overrun) platform::debugPrint("drop rtcp part: its length runs past the %zu-byte datagram", n);
}

int32_t CRTPSession::pollUdp() {
  const uint64_t now = nowMs();
  bool busy = sendQueuedUdp(now);
  std::array<platform::NetPollEntry, 4> entries{};
  std::array<int32_t, 4> ids{};
  size_t count = 0;
  for (int32_t id : {kLocalRtp, kRemoteRtp, kLocalRtcp, kRemoteRtcp}) {
    TPSocket* s = socketOf(id);
    if (s == nullptr || s->socketHandle() < 0) continue;
    entries[count] = {s->socketHandle(), true, false};
    ids[count++] = id;
  }
  if (count > 0 && platform::netPoll(std::span(entries.data(), count), selectSeconds_, selectMicros_) > 0) {
    for (size_t i = 0; i < count; ++i) {
      if (!entries[i].readable) continue;
      const int32_t id = ids[i];
      const bool got = (id == kLocalRtp || id == kRemoteRtp) ? receiveRtpDatagram(id) : receiveRtcpDatagram(id);
      busy = busy || got;
    }
  }
  if (rtcpEnabled_ && socketOf(kRemoteRtcp) != nullptr && nowMs() - lastReportMs_ >= kReportIntervalMs) {
    if (reportType_ == kSenderReports)
      sendSenderReport();
    else
      sendReceiverReport();
    lastReportMs_ = nowMs();
  }
  return busy ? 0 : kIdle;
}

int32_t CRTPSession::waitForWork(int32_t wakeFd, int32_t maxMs) {
  std::array<platform::NetPollEntry, 5> entries{};
  size_t count = 0;
  {
    LockGuard guard(*lock_);
    // Queued packets go out one per send interval, reports at theirs: the wait ends by then.
    if (!sendQueue_.empty() && maxMs > static_cast<int32_t>(kSendIntervalMs))
      maxMs = static_cast<int32_t>(kSendIntervalMs);
    for (int32_t id : {kLocalRtp, kRemoteRtp, kLocalRtcp, kRemoteRtcp}) {
      TPSocket* s = socketOf(id);
      if (s == nullptr) continue;
      const int32_t handle = s->socketHandle();
      if (handle >= 0) entries[count++] = {handle, true, false};
    }
    if (transport_ != Transport::kTcp && rtcpEnabled_ && socketOf(kRemoteRtcp) != nullptr) {
      const uint64_t now = nowMs();
      const uint64_t due = lastReportMs_ + kReportIntervalMs;
      const int64_t left = due <= now ? 0 : static_cast<int64_t>(due - now);
      if (left < maxMs) maxMs = static_cast<int32_t>(left);
    }
  }
  if (wakeFd >= 0) entries[count++] = {wakeFd, true, false};
  const int32_t n = platform::netPoll(std::span(entries.data(), count), maxMs / 1000, (maxMs % 1000) * 1000);
  if (n < 0) return -1;
  return n > 0 ? 1 : 0;
}

int32_t CRTPSession::pollOnce() {
  LockGuard guard(*lock_);
  return transport_ == Transport::kTcp ? pollTcp() : pollUdp();
}

// ---- RTCP reports --------------------------------------------------------------------------

int32_t CRTPSession::sendSenderReport() { return sendReport(CRTCPPacket::kSenderReport); }

int32_t CRTPSession::sendReceiverReport() { return sendReport(CRTCPPacket::kReceiverReport); }

int32_t CRTPSession::sendReport(uint8_t type) {
  LockGuard guard(*lock_);
  if (transport_ == Transport::kTcp) return kFailed;
  lastReportMs_ = nowMs();
  TPSocket* s = socketOf(kRemoteRtcp);
  if (s == nullptr) return kOk;

  CRTCPPacket report(CRTCPPacket::kDefaultBytes);
  report.setPacketType(type);
  report.setVersion(2);
  RtcpReportBlock block;
  block.fractionLost = static_cast<uint8_t>(fractionLost_);
  block.cumulativeLost = static_cast<uint32_t>(cumulativeLost_);
  fractionLost_ = 0;
  if (type == CRTCPPacket::kSenderReport) {
    report.setSSRC(ssrc_);
    report.setSenderInfo(
        {0, 0, rtpTimestamp_, static_cast<uint32_t>(packetsSent_), static_cast<uint32_t>(octetsSent_)});
    packetsSent_ = 0;
    octetsSent_ = 0;
  } else {
    block.highestSequence = static_cast<uint32_t>(highestSequence_);
  }
  report.addReportBlock(1, block);

  CRTCPPacket sdes(CRTCPPacket::kDefaultBytes);
  sdes.setPacketType(CRTCPPacket::kSourceDescription);
  sdes.setVersion(2);
  RtcpSdesChunk chunk;
  chunk.ssrc = static_cast<uint32_t>(sessionId_);
  chunk.itemType = kSdesCname;
  chunk.itemLength = 7;
  std::memcpy(chunk.text, kSdesText, std::strlen(kSdesText) + 1);
  sdes.addSdesChunk(1, chunk);

  std::array<uint8_t, kReportDatagramBytes> datagram{};
  const auto a = report.bytes();
  const auto b = sdes.bytes();
  std::memcpy(datagram.data(), a.data(), a.size());
  std::memcpy(datagram.data() + a.size(), b.data(), b.size());
  const auto length = static_cast<int32_t>(a.size() + b.size());
  return s->sendInside(0, datagram.data(), length) == length ? kOk : kFailed;
}

}  // namespace rv
