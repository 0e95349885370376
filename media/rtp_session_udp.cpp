/*
 * Runs an RTP session over datagram sockets. pollUdp drives one round: it sends at most one queued
 * packet, waits for the sockets, reads one datagram from each readable one and, when the interval
 * has passed, sends a report. RTP datagrams are checked and copied into pooled packets for the
 * sink; RTCP datagrams are first split into their parts. The send counts and the highest sequence
 * number gathered on the way go into the reports that sendReport builds. Apart from sendReport,
 * the methods here take no lock themselves and rely on the caller holding it.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "foundation/time_util.h"
#include "foundation/tp_udp_client.h"
#include "foundation/tp_udp_server.h"
#include "media/rtcp_packet.h"
#include "media/rtcp_packet_pool.h"
#include "media/rtcp_packet_sink.h"
#include "media/rtp_datagram.h"
#include "media/rtp_packet_pool.h"
#include "media/rtp_packet_sink.h"
#include "media/rtp_session.h"
#include "platform/debug_log.h"
#include "platform/net_socket.h"

// RTP over UDP with RTCP: a socket pair each way (the RTP port and the one above it for
// RTCP), paced sending with a short history of what went out, the peer learnt from what
// arrives, and the periodic sender or receiver report.

namespace rv {

namespace {

constexpr const char* kSdesText = "tomvar";
constexpr uint8_t kSdesCname = 3;

}  // namespace

int32_t CRTPSession::listenUdp(const char* address, int32_t port) {
  auto& rtp = replaceSocket<TPUDPServer>(kLocalRtp, this, kLocalRtp);
  applyOptions(rtp, sendBufferBytes_, recvBufferBytes_);
  int32_t r = rtp.listen(address, static_cast<uint16_t>(port));
  // When the RTP socket cannot listen, the RTCP slot is left as it was.
  if (r < 0) return r;
  auto& rtcp = replaceSocket<TPUDPServer>(kLocalRtcp, this, kLocalRtcp);
  applyOptions(rtcp, recvBufferBytes_, recvBufferBytes_);
  return rtcp.listen(address, static_cast<uint16_t>(port + 1));
}

// Each call replaces the sockets, so unlike connectTcp this can be used again to change the remote
// end. The last argument of connectClient is the offset for the local port: 0 for RTP, 1 for RTCP.
int32_t CRTPSession::connectUdp(const char* host, int32_t port) {
  auto& rtp = replaceSocket<TPUDPClient>(kRemoteRtp, this, kRemoteRtp);
  applyOptions(rtp, sendBufferBytes_, recvBufferBytes_);
  int32_t r = connectClient(rtp, host, port, 0);
  if (r < 0) return r;
  auto& rtcp = replaceSocket<TPUDPClient>(kRemoteRtcp, this, kRemoteRtcp);
  applyOptions(rtcp, sendBufferBytes_, recvBufferBytes_);
  return connectClient(rtcp, host, port, 1);
}

bool CRTPSession::sendQueuedUdp(uint64_t now) {
  TPSocket* s = socketOf(kRemoteRtp);
  if (s == nullptr || sendQueue_.empty() || now - lastSendMs_ < kSendIntervalMs) return false;
  // Set before the attempt, so a packet whose send fails stays at the front and is tried again 10
  // ms later at the earliest.
  lastSendMs_ = now;
  RTPPacket& p = *sendQueue_.front();
  const int32_t length = p.headerLength() + p.payloadLength();
  if (length > p.capacity() || s->sendInside(0, p.data(), length) != length) return false;
  ++packetsSent_;
  octetsSent_ += length;
  // The size is tested before the insertion, so the history settles at 51 packets. The one dropped
  // is that with the lowest sequence number, since the map is ordered by it.
  if (sentHistory_.size() > kHistoryLimit) sentHistory_.erase(sentHistory_.begin());
  sentHistory_[p.sequenceNumber()] = std::move(sendQueue_.front());
  sendQueue_.pop_front();
  return true;
}

void CRTPSession::trackPeer(int32_t id, uint32_t address, uint16_t port) {
  const bool rtcp = id == kLocalRtcp;
  uint32_t& knownAddress = rtcp ? rtcpPeerAddress_ : rtpPeerAddress_;
  uint16_t& knownPort = rtcp ? rtcpPeerPort_ : rtpPeerPort_;
  // This runs for each datagram on a local socket, but the sink hears only of a change. Address
  // and port are compared and stored in network order and converted just for the sink.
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
  // The datagram is read even when nobody wants it; left in the socket, it would keep the socket
  // readable and wake every later wait.
  if (packetSink_ == nullptr) return true;
  // The CSRC list and the extension must lie inside the datagram.
  const auto size = static_cast<size_t>(n);
  const int32_t header = rtpDatagramHeaderLength({datagram_.data(), size});
  // This test must come before the copy: the result of reserve is ignored below and memcpy writes
  // n bytes.
  if (header == kRtpHeaderOutside || n > RTPPacket::kMaxCapacity) {
    platform::debugPrint("drop rtp datagram of %d bytes: its header runs past it", n);
    return true;
  }
  const PacketRef p(CRTPPacketPool::getInstance()->get());
  (void)p->reserve(n);
  std::memcpy(p->data(), datagram_.data(), size);
  // The header length covers the CSRC list and the extension. A 172-byte datagram with a plain
  // 12-byte header leaves a payload of 160.
  p->setPayloadLength(n - header);
  highestSequence_ = std::max<int32_t>(highestSequence_, p->sequenceNumber());
  // Only the local socket teaches the session its peer, and it does so before delivery, so the
  // sink knows the address by the time the first packet reaches it.
  if (id == kLocalRtp) trackPeer(id, from.address, from.port);
  deliverRtp(sessionId_, id, p.get());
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

// Each part is handed over with everything that follows it in the datagram. In 60 bytes made of a
// 28-byte and a 32-byte part, the first packet is given 60 bytes and the second 32.
void CRTPSession::splitRtcp(int32_t id, const uint8_t* data, size_t n) {
  bool overrun = false;
  walkRtcpCompound(
      {data, n},
      [&](size_t at, size_t) {
        const RefPtr<CRTCPPacket> p(CRTCPPacketPool::getInstance()->get());
        p->setData(data + at, static_cast<int32_t>(n - at));
        deliverRtcp(sessionId_, id, p.get());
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
    // entries and ids are filled side by side, so index i means the same socket in both even when
    // some slots are empty or not open.
    entries[count] = {s->socketHandle(), true, false};
    ids[count++] = id;
  }
  // With no open socket there is no wait at all, and the round returns at once. Otherwise it may
  // block for the select timeout with the session's lock held.
  if (count > 0 && platform::netPoll(std::span(entries.data(), count), selectSeconds_, selectMicros_) > 0) {
    for (size_t i = 0; i < count; ++i) {
      if (!entries[i].readable) continue;
      const int32_t id = ids[i];
      // One datagram is taken per socket and round; further ones keep the socket readable for the
      // next round. The read is done before busy is combined, so it is not skipped when busy is
      // already true.
      const bool got = (id == kLocalRtp || id == kRemoteRtp) ? receiveRtpDatagram(id) : receiveRtcpDatagram(id);
      busy = busy || got;
    }
  }
  // The clock is read again because the wait above may have taken a while since now was set.
  if (rtcpEnabled_ && socketOf(kRemoteRtcp) != nullptr && nowMs() - lastReportMs_ >= kReportIntervalMs) {
    // A report that did not go out is followed by the next one an interval later.
    if (reportType_ == kSenderReports)
      (void)sendSenderReport();
    else
      (void)sendReceiverReport();
    lastReportMs_ = nowMs();
  }
  return busy ? 0 : kIdle;
}

int32_t CRTPSession::sendSenderReport() { return sendReport(CRTCPPacket::kSenderReport); }

int32_t CRTPSession::sendReceiverReport() { return sendReport(CRTCPPacket::kReceiverReport); }

int32_t CRTPSession::sendReport(uint8_t type) {
  LockGuard guard(*lock_);
  if (transport_ == Transport::kTcp) return kFailed;
  // Set before anything can fail, so a report requested directly also puts off the periodic one by
  // a full interval.
  lastReportMs_ = nowMs();
  TPSocket* s = socketOf(kRemoteRtcp);
  if (s == nullptr) return kOk;

  CRTCPPacket report(CRTCPPacket::kDefaultBytes);
  report.setPacketType(type);
  report.setVersion(2);
  RtcpReportBlock block;
  block.fractionLost = static_cast<uint8_t>(fractionLost_);
  block.cumulativeLost = static_cast<uint32_t>(cumulativeLost_);
  // The fraction covers the time since the last report and starts again here, whether or not the
  // send succeeds; the cumulative count is kept.
  fractionLost_ = 0;
  if (type == CRTCPPacket::kSenderReport) {
    report.setSSRC(ssrc_);
    // A fresh report of the default size takes its sender info, first block and first
    // chunk: these three cannot fail here.
    (void)report.setSenderInfo(
        {0, 0, rtpTimestamp_, static_cast<uint32_t>(packetsSent_), static_cast<uint32_t>(octetsSent_)});
    // Both counts start again with each sender report; a receiver report leaves them alone.
    packetsSent_ = 0;
    octetsSent_ = 0;
  } else {
    block.highestSequence = static_cast<uint32_t>(highestSequence_);
  }
  (void)report.addReportBlock(1, block);  // see setSenderInfo above

  CRTCPPacket sdes(CRTCPPacket::kDefaultBytes);
  sdes.setPacketType(CRTCPPacket::kSourceDescription);
  sdes.setVersion(2);
  RtcpSdesChunk chunk;
  chunk.ssrc = static_cast<uint32_t>(sessionId_);
  chunk.itemType = kSdesCname;
  // Six characters of kSdesText and the terminating zero, which the copy below includes. A change
  // of the text must change this number too.
  chunk.itemLength = 7;
  std::memcpy(chunk.text, kSdesText, std::strlen(kSdesText) + 1);
  (void)sdes.addSdesChunk(1, chunk);  // see setSenderInfo above

  std::array<uint8_t, kReportDatagramBytes> datagram{};
  const auto a = report.bytes();
  const auto b = sdes.bytes();
  // A compound RTCP datagram starts with the sender or receiver report, so the description goes
  // second. Together they must stay within the array's 255 bytes if either is made larger.
  std::memcpy(datagram.data(), a.data(), a.size());
  std::memcpy(datagram.data() + a.size(), b.data(), b.size());
  const auto length = static_cast<int32_t>(a.size() + b.size());
  return s->sendInside(0, datagram.data(), length) == length ? kOk : kFailed;
}

}  // namespace rv
