// RTP over UDP with RTCP: datagrams checked against their lengths, compound RTCP split into
// its parts, the client's reports, and a sender not written here (ffmpeg's RTP muxer) with
// tshark reading the same traffic off the loopback interface.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "media/rtcp_packet.h"
#include "media/rtp_session.h"
#include "platform/net_socket.h"
#include "tests/foundation/tp_test_support.h"
#include "tests/media/rtp_child_process.h"
#include "tests/media/rtp_test_support.h"
#include "tests/support/debug_capture.h"
#include "tests/support/wait_until.h"

namespace rv {
namespace {

using test::patterned;

std::string scratchPath(const std::string& name) {
  const std::string dir = std::string(ROAMVIEW_BINARY_DIR) + "/media-test-scratch";
  std::filesystem::create_directories(dir);
  return dir + "/" + name + "-" + std::to_string(::getpid());
}

// Binds the session's local pair on a free even port pair.
int32_t bindLocalPair(CRTPSession& s) {
  std::mt19937 rng(static_cast<uint32_t>(::getpid()));
  for (int i = 0; i < 50; ++i) {
    const int32_t port = 2 * std::uniform_int_distribution<int32_t>(20000, 30000)(rng);
    if (s.setLocalAddress(test::kLoopback, port) >= 0) return port;
  }
  return -1;
}

class UdpSocket {
 public:
  explicit UdpSocket(uint16_t port = 0) {
    s_ = platform::netOpenUdp();
    platform::netBind(s_, {test::loopbackAddress(), platform::netPortToNet(port)});
    platform::netSetNonBlocking(s_);
    platform::NetAddress a;
    platform::netLocalAddress(s_, a);
    port_ = platform::netPortToHost(a.port);
  }
  ~UdpSocket() { platform::netClose(s_); }
  uint16_t port() const { return port_; }
  bool bound() const { return port_ != 0; }
  void sendTo(uint16_t port, const std::vector<uint8_t>& d) const {
    platform::netSendTo(s_, d.data(), d.size(), {test::loopbackAddress(), platform::netPortToNet(port)});
  }
  // One datagram within 2 s, or empty.
  std::vector<uint8_t> receive() const {
    platform::NetPollEntry e{s_, true, false};
    if (platform::netPoll(std::span(&e, 1), 2, 0) <= 0) return {};
    std::vector<uint8_t> buf(70000);
    platform::NetAddress from;
    const int32_t n = platform::netReceiveFrom(s_, buf.data(), buf.size(), from);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
  }

 private:
  platform::NetSocket s_;
  uint16_t port_ = 0;
};

class RtpUdpTest : public ::testing::Test {
 protected:
  RtpUdpTest() : session_(1, CRTPSession::kReceiverReports, nullptr, CRTPSession::Transport::kUdp) {
    session_.setPacketSink(&sink_);
    session_.setReportSink(&sink_);
    session_.setSelectTimeout(0, 20000);
    // Room for a burst the test's thread is too busy to read at once on a loaded machine:
    // lo drops what does not fit, and the tests compare every datagram the wire carried.
    session_.setBufferSize(TPSocket::kReceiveBufferKind, 1 << 20);
    port_ = bindLocalPair(session_);
  }
  template <class Pred>
  bool pollUntil(Pred pred) {
    return test::pollUntil(pred, [&] { session_.pollOnce(); });
  }

  test::RecordingSink sink_;
  CRTPSession session_;
  int32_t port_ = -1;
};

std::vector<uint8_t> rtpDatagram(uint8_t first, size_t total, uint16_t seq, uint16_t extWords = 0) {
  std::vector<uint8_t> d(total, 0xAB);
  d[0] = first;
  d[1] = 96;
  d[2] = static_cast<uint8_t>(seq >> 8);
  d[3] = static_cast<uint8_t>(seq);
  const size_t ext = 12 + 4 * static_cast<size_t>(first & 0x0F);
  if ((first & 0x10) != 0 && ext + 4 <= total) {
    d[ext + 2] = static_cast<uint8_t>(extWords >> 8);
    d[ext + 3] = static_cast<uint8_t>(extWords);
  }
  return d;
}

TEST_F(RtpUdpTest, DatagramHeadersAreCheckedAgainstTheDatagram) {
  ASSERT_GT(port_, 0);
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    int payload;  // -1: dropped
  };
  const Case cases[] = {
      {"plain", rtpDatagram(0x80, 112, 1), 100},
      {"header only", rtpDatagram(0x80, 12, 2), 0},
      {"two CSRCs and a 2-word extension", rtpDatagram(0x92, 100, 3, 2), 100 - 20 - 12},
      {"shorter than the fixed header", rtpDatagram(0x80, 11, 4), -1},
      {"CSRC list runs past", rtpDatagram(0x8F, 40, 5), -1},
      {"extension head runs past", rtpDatagram(0x91, 17, 6), -1},
      {"extension length runs past", rtpDatagram(0x90, 40, 7, 0xFFFF), -1},
      {"longer than the old packet buffer", rtpDatagram(0x80, 9000, 8), 9000 - 12},
  };
  UdpSocket sender;
  size_t delivered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::DebugCapture capture;
    sender.sendTo(static_cast<uint16_t>(port_), c.datagram);
    if (c.payload >= 0) {
      ++delivered;
      ASSERT_TRUE(pollUntil([&] { return sink_.rtp().size() == delivered; }));
      const auto got = sink_.rtp().back();
      EXPECT_EQ(got.socketId, CRTPSession::kLocalRtp);
      ASSERT_EQ(got.payload.size(), static_cast<size_t>(c.payload));
      EXPECT_TRUE(std::equal(got.payload.begin(), got.payload.end(), c.datagram.end() - c.payload));
    } else {
      ASSERT_TRUE(pollUntil([&] { return capture.contains("drop rtp datagram"); }));
      EXPECT_EQ(sink_.rtp().size(), delivered);
    }
  }
  EXPECT_EQ(session_.highestSequence(), 8);
  // The sender was reported once: it never changed.
  ASSERT_EQ(sink_.peers().size(), 1u);
  EXPECT_EQ(sink_.peers()[0], "102 127.0.0.1:" + std::to_string(sender.port()));
}

std::vector<uint8_t> rtcpPart(uint8_t type, uint16_t lengthField, size_t bytes) {
  std::vector<uint8_t> p(bytes, 0x11);
  p[0] = 0x80;
  p[1] = type;
  p[2] = static_cast<uint8_t>(lengthField >> 8);
  p[3] = static_cast<uint8_t>(lengthField);
  return p;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(RtpUdpTest, RtcpWalkAdvancesByEveryPartAndStopsAtTheEnd) {
  ASSERT_GT(port_, 0);
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    std::vector<uint8_t> types;
  };
  const Case cases[] = {
      {"sender report then SDES", join({rtcpPart(200, 6, 28), rtcpPart(202, 4, 20)}), {200, 202}},
      {"length 0 moves on by one word", join({rtcpPart(200, 0, 4), rtcpPart(203, 1, 8)}), {200, 203}},
      {"a wrapping length ends the walk", join({rtcpPart(201, 1, 8), rtcpPart(200, 0xFFFF, 40)}), {201}},
      {"a part past the end ends the walk", join({rtcpPart(200, 6, 28), rtcpPart(202, 9, 20)}), {200}},
      {"three trailing bytes are no part", join({rtcpPart(201, 1, 8), {0x80, 200, 0}}), {201}},
  };
  UdpSocket sender;
  size_t delivered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sender.sendTo(static_cast<uint16_t>(port_ + 1), c.datagram);
    delivered += c.types.size();
    ASSERT_TRUE(pollUntil([&] { return sink_.rtcp().size() >= delivered; }));
    // Let a wrongly continuing walk show itself.
    for (int i = 0; i < 5; ++i) session_.pollOnce();
    const auto got = sink_.rtcp();
    ASSERT_EQ(got.size(), delivered);
    for (size_t i = 0; i < c.types.size(); ++i) {
      EXPECT_EQ(got[delivered - c.types.size() + i].type, c.types[i]);
      EXPECT_EQ(got[delivered - c.types.size() + i].socketId, CRTPSession::kLocalRtcp);
    }
  }
}

TEST_F(RtpUdpTest, LongRtcpPartIsHandedOnAsItsFirst200Bytes) {
  ASSERT_GT(port_, 0);
  UdpSocket sender;
  auto big = rtcpPart(204, 74, 300);
  for (size_t i = 4; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  sender.sendTo(static_cast<uint16_t>(port_ + 1), big);
  ASSERT_TRUE(pollUntil([&] { return sink_.rtcp().size() == 1; }));
  const auto got = sink_.rtcp()[0];
  EXPECT_EQ(got.dataLength, 200);
  EXPECT_EQ(got.length, 300);
  EXPECT_TRUE(std::equal(got.bytes.begin(), got.bytes.end(), big.begin()));
}

// tshark's reading of a capture file: one line per frame, the fields tab-separated.
std::vector<std::vector<std::string>> tsharkFields(const std::string& pcap, const std::vector<std::string>& decodeAs,
                                                   const std::string& filter, const std::vector<std::string>& fields) {
  std::vector<std::string> args = {"tshark", "-n", "-r", pcap};
  for (const auto& d : decodeAs) {
    args.push_back("-d");
    args.push_back(d);
  }
  args.insert(args.end(), {"-Y", filter, "-T", "fields", "-E", "separator=/t"});
  for (const auto& f : fields) {
    args.push_back("-e");
    args.push_back(f);
  }
  const std::string text = test::runForOutput(args, pcap + ".txt");
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> row;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) row.push_back(cell);
    rows.push_back(row);
  }
  return rows;
}

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char ch : hex) {
    int v = -1;
    if (ch >= '0' && ch <= '9') v = ch - '0';
    if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

// Each part of an RTCP datagram, cut by its length field, as tshark reads it on its own:
// packet type, report or source count, SDES text.
std::vector<std::vector<std::string>> tsharkParts(const std::vector<uint8_t>& datagram, const std::string& base) {
  std::vector<std::vector<std::string>> all;
  size_t at = 0;
  int n = 0;
  while (datagram.size() - at >= 4) {
    const size_t part = (((static_cast<size_t>(datagram[at + 2]) << 8) | datagram[at + 3]) + 1) * 4;
    if (part > datagram.size() - at) break;
    const std::string hex = base + "-" + std::to_string(n) + ".hex";
    {
      std::ofstream out(hex);
      out << "0000";
      char cell[4];
      for (size_t i = 0; i < part; ++i) {
        std::snprintf(cell, sizeof cell, " %02x", datagram[at + i]);
        out << cell;
      }
      out << "\n";
    }
    const std::string pcap = base + "-" + std::to_string(n) + ".pcap";
    if (test::runForOutput({"text2pcap", "-q", "-u", "5001,5001", hex, pcap}, pcap + ".log").empty() &&
        !std::filesystem::exists(pcap))
      break;
    const auto rows = tsharkFields(pcap, {"udp.port==5001,rtcp"}, "rtcp", {"rtcp.pt", "rtcp.sc", "rtcp.sdes.text"});
    if (rows.size() != 1) break;
    auto row = rows[0];
    row.resize(3);
    if (row[1].empty() && row[0] != "202") {
      const auto rc = tsharkFields(pcap, {"udp.port==5001,rtcp"}, "rtcp", {"rtcp.rc"});
      row[1] = rc.empty() || rc[0].empty() ? "" : rc[0][0];
    }
    all.push_back(row);
    at += part;
    ++n;
  }
  return all;
}

// The datagrams to `port` in a pcap file of lo's frames (Ethernet framing, written on this
// machine), whole records only: the file may be read while the capture still writes it.
size_t datagramsTo(const std::string& pcap, uint16_t port) {
  const std::string f = test::readFile(pcap);
  uint32_t magic = 0, link = 0;
  if (f.size() < 24) return 0;
  std::memcpy(&magic, f.data(), 4);
  std::memcpy(&link, f.data() + 20, 4);
  if ((magic != 0xa1b2c3d4 && magic != 0xa1b23c4d) || link != 1) return 0;
  size_t n = 0;
  for (size_t at = 24; at + 16 <= f.size();) {
    uint32_t length = 0;
    std::memcpy(&length, f.data() + at + 8, 4);
    if (f.size() - at - 16 < length) break;
    const auto* d = reinterpret_cast<const uint8_t*>(f.data() + at + 16);
    const size_t ip = length > 14 ? static_cast<size_t>(d[14] & 0x0f) * 4 : 0;
    if (length >= 14 + ip + 8 && ip >= 20 && d[12] == 0x08 && d[13] == 0x00 && d[14 + 9] == 17 &&
        ((d[14 + ip + 2] << 8) | d[14 + ip + 3]) == port)
      ++n;
    at += 16 + length;
  }
  return n;
}

// A bounded capture on lo of the UDP ports given, with a probe port of its own. The capture
// takes in lo's frames in order but writes them out only now and then (about every half
// second), and its filter is in place a moment after it says it captures: once a datagram
// sent to the probe port shows in the file, the filter was in place before it and every frame
// lo carried before it is in the file. The probe's bytes read as neither RTP nor RTCP.
class LoopbackCapture {
 public:
  LoopbackCapture(const std::string& path, const std::string& portFilter)
      : path_(path),
        log_(path + ".log"),
        tshark_({"tshark", "-n", "-q", "-i", "lo", "-f",
                 "(" + portFilter + ") or udp port " + std::to_string(probeTarget_.port()), "-a", "duration:60", "-c",
                 "20000", "-F", "pcap", "-w", path},
                log_) {}
  // Waits until the capture runs and its filter lets the probe through.
  bool ready() {
    if (!test::waitUntil([&] { return test::readFile(log_).find("Capturing on") != std::string::npos; },
                         std::chrono::milliseconds(30000)))
      return false;
    // A probe sent before the filter was in place is never seen: send again until one is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (probe(std::chrono::seconds(2))) return true;
    }
    return false;
  }
  // Ends the capture once everything sent before the call is in the file.
  bool finish() {
    const bool complete = probe(3 * test::kEventLimit);
    tshark_.stop();
    return complete;
  }

 private:
  // Sends a probe and waits until the file holds one more.
  bool probe(std::chrono::milliseconds limit) {
    const size_t seen = datagramsTo(path_, probeTarget_.port());
    prober_.sendTo(probeTarget_.port(), {'p', 'r', 'o', 'b', 'e'});
    return test::waitUntil([&] { return datagramsTo(path_, probeTarget_.port()) > seen; }, limit);
  }

  UdpSocket probeTarget_;  // bound, so a probe meets no closed port
  UdpSocket prober_;
  std::string path_;
  std::string log_;
  test::ChildProcess tshark_;
};

TEST_F(RtpUdpTest, ClientReportsAsTsharkReadsThem) {
  // The server end: RTP port and the RTCP port above it.
  std::unique_ptr<UdpSocket> rtp, rtcp;
  for (int i = 0; i < 50 && !(rtp && rtp->bound() && rtcp && rtcp->bound()); ++i) {
    rtp = std::make_unique<UdpSocket>(static_cast<uint16_t>(2 * (15000 + ((::getpid() + i * 97) % 9000))));
    rtcp = std::make_unique<UdpSocket>(static_cast<uint16_t>(rtp->port() + 1));
  }
  ASSERT_TRUE(rtp->bound() && rtcp->bound());
  const std::string pcap = scratchPath("reports") + ".pcap";
  LoopbackCapture capture(pcap, "udp port " + std::to_string(rtcp->port()));
  ASSERT_TRUE(capture.ready());
  // The receiving session is made once the capture runs: a session's own report is due five
  // seconds after it is made, and tshark may take that long to start on a loaded machine; a
  // report of its own before the one asked for here would stand in its place.
  test::RecordingSink sink;
  CRTPSession receiver(1, CRTPSession::kReceiverReports, nullptr, CRTPSession::Transport::kUdp);
  receiver.setPacketSink(&sink);
  receiver.setReportSink(&sink);
  receiver.setSelectTimeout(0, 20000);
  const int32_t port = bindLocalPair(receiver);
  ASSERT_GT(port, 0);
  ASSERT_GE(receiver.setDistAddress(test::kLoopback, rtp->port()), 0);

  UdpSocket sender;
  sender.sendTo(static_cast<uint16_t>(port), rtpDatagram(0x80, 20, 0x1234));
  ASSERT_TRUE(test::pollUntil([&] { return !sink.rtp().empty(); }, [&] { receiver.pollOnce(); }));
  ASSERT_EQ(receiver.sendReceiverReport(), 0);
  const auto rr = rtcp->receive();
  std::vector<uint8_t> want = {0x81, 201, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
  want.resize(28, 0);
  const std::vector<uint8_t> sdes = {0x81, 202, 0, 4, 0, 0, 0, 1, 3, 10, 't', 'o', 'm', 'v', 'a', 'r', 0, 0, 0, 0};
  want.insert(want.end(), sdes.begin(), sdes.end());
  EXPECT_EQ(rr, want);

  CRTPSession sender2(7, CRTPSession::kSenderReports, nullptr, CRTPSession::Transport::kUdp);
  ASSERT_GE(sender2.setDistAddress(test::kLoopback, rtp->port()), 0);
  sender2.setSSRC(0x01020304);
  auto* p = new RTPPacket();
  p->setPayloadLength(88);
  ASSERT_EQ(sender2.queuePacket(p), 0);
  ASSERT_TRUE(test::pollUntil([&] { return sender2.packetsSent() == 1; }, [&] { sender2.pollOnce(); }));
  EXPECT_EQ(rtp->receive().size(), 100u);
  ASSERT_EQ(sender2.sendSenderReport(), 0);
  const auto sr = rtcp->receive();
  ASSERT_EQ(sr.size(), 68u);
  EXPECT_EQ(sr[3], 11);
  EXPECT_EQ(std::vector<uint8_t>(sr.begin() + 4, sr.begin() + 8), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(sr[23], 1);    // packet count
  EXPECT_EQ(sr[27], 100);  // octet count
  EXPECT_EQ(sr[55], 7);    // SDES chunk SSRC: the session id
  EXPECT_EQ(sender2.packetsSent(), 0);
  EXPECT_EQ(sender2.octetsSent(), 0);
  ASSERT_TRUE(capture.finish()) << "the capture did not take in what was sent";

  // On the wire: a receiver report, then a sender report, with the lengths given above.
  // Their report blocks carry no source SSRC, so tshark's own walk reads each first part
  // as 4 bytes longer than its length says and finds nothing behind it.
  const auto rows = tsharkFields(pcap, {"udp.port==" + std::to_string(rtcp->port()) + ",rtcp"}, "rtcp",
                                 {"rtcp.pt", "rtcp.length", "udp.length"});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"201", "6", "56"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"200", "11", "76"}));
  // Cut by their own length fields, the parts read as RTCP: RR then SDES with its CNAME.
  const auto parts = tsharkParts(rr, scratchPath("rr-parts"));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], (std::vector<std::string>{"201", "1", ""}));
  EXPECT_EQ(parts[1], (std::vector<std::string>{"202", "1", "tomvar"}));
  const auto srParts = tsharkParts(sr, scratchPath("sr-parts"));
  ASSERT_EQ(srParts.size(), 2u);
  EXPECT_EQ(srParts[0], (std::vector<std::string>{"200", "1", ""}));
  EXPECT_EQ(srParts[1][0], "202");
}

TEST_F(RtpUdpTest, FfmpegRtpMuxerPayloadsEqualTsharksReading) {
  ASSERT_GT(port_, 0);
  const std::string base = scratchPath("ffmpeg-rtp");
  const std::string pcap = base + ".pcap";
  const std::string ports = "udp port " + std::to_string(port_) + " or udp port " + std::to_string(port_ + 1);
  LoopbackCapture capture(pcap, ports);
  ASSERT_TRUE(capture.ready());
  test::ChildProcess ffmpeg(
      {"ffmpeg", "-hide_banner", "-nostdin", "-re", "-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-t", "2",
       "-c:v", "mpeg4", "-g", "10", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(port_) + "?pkt_size=600"},
      base + ".ffmpeg.log");
  ASSERT_TRUE(ffmpeg.started());
  int status = -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (status < 0 && std::chrono::steady_clock::now() < end) {
    session_.pollOnce();
    status = ffmpeg.wait(std::chrono::milliseconds(0));
  }
  ASSERT_EQ(status, 0) << test::readFile(base + ".ffmpeg.log");
  ASSERT_TRUE(capture.finish()) << "the capture did not take in what was sent";

  const auto rtpRows =
      tsharkFields(pcap, {"udp.port==" + std::to_string(port_) + ",rtp"}, "rtp", {"rtp.seq", "rtp.payload"});
  ASSERT_GT(rtpRows.size(), 50u);
  // What ffmpeg sent last may still wait in the socket: read until the session has as many
  // datagrams as the wire carried (more would fail below too).
  ASSERT_TRUE(test::pollUntil([&] { return sink_.rtp().size() >= rtpRows.size(); }, [&] { session_.pollOnce(); }));
  const auto got = sink_.rtp();
  ASSERT_EQ(got.size(), rtpRows.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(std::to_string(got[i].sequence), rtpRows[i][0]) << i;
    ASSERT_EQ(got[i].payload, fromHex(rtpRows[i].size() > 1 ? rtpRows[i][1] : "")) << i;
  }

  // Each RTCP compound ffmpeg sent comes out as its parts, in order.
  const auto rtcpRows = tsharkFields(pcap, {"udp.port==" + std::to_string(port_ + 1) + ",rtcp"}, "rtcp", {"rtcp.pt"});
  std::vector<std::string> tsharkTypes;
  for (const auto& row : rtcpRows) {
    std::istringstream in(row.empty() ? "" : row[0]);
    std::string t;
    while (std::getline(in, t, ',')) tsharkTypes.push_back(t);
  }
  std::vector<std::string> ours;
  for (const auto& r : sink_.rtcp()) ours.push_back(std::to_string(r.type));
  ASSERT_FALSE(ours.empty());
  EXPECT_EQ(ours, tsharkTypes);
  EXPECT_EQ(ours[0], "200");
}

}  // namespace
}  // namespace rv
