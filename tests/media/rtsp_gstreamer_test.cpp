// The RTSP channel session against an RTSP server written elsewhere: GStreamer's
// (tests/media/gst_rtsp_server.py, run by the system interpreter, which holds the GObject
// bindings). SETUP with the UDP transport, sent without a DESCRIBE as our client sends it,
// must give a session and the server's ports. Our PLAY and TEARDOWN carry an empty request
// URI, which GStreamer does not accept; the test records what the server makes of them and
// asserts only that the client comes through without a crash or a hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "media/rtsp_session.h"
#include "platform/clock.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_capture.h"
#include "tests/support/wait_until.h"

extern char** environ;

namespace rv {
namespace {

constexpr const char* kSystemPython = "/usr/bin/python3";
constexpr int kServerLifetimeSeconds = 30;

pid_t spawnPython(std::vector<std::string> args, posix_spawn_file_actions_t* actions) {
  args.insert(args.begin(), kSystemPython);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, kSystemPython, actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Whether the system interpreter can load GStreamer's RTSP server bindings.
bool gstRtspServerAvailable() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const pid_t pid = spawnPython({"-c",
                                 "import gi; gi.require_version('GstRtspServer', '1.0'); "
                                 "from gi.repository import GstRtspServer"},
                                &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (pid <= 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The GStreamer server as a child process: its JSON lines are collected as they come; it
// ends when its standard input closes (or after its own lifetime); one that overstays 3 s
// after that is killed by its pid.
class GstServer {
 public:
  GstServer() {
    if (!child_.start({kSystemPython, std::string(ROAMVIEW_SOURCE_DIR) + "/tests/media/gst_rtsp_server.py",
                       "--lifetime", std::to_string(kServerLifetimeSeconds)}))
      return;
    const std::string ready = waitLine("\"event\": \"ready\"", std::chrono::seconds(20));
    std::smatch m;
    if (std::regex_search(ready, m, std::regex("\"port\": ([0-9]+)"))) port_ = std::stoi(m[1]);
  }

  GstServer(const GstServer&) = delete;
  GstServer& operator=(const GstServer&) = delete;

  int port() const { return port_; }

  // The first line holding needle, waited for up to limit; empty when none came.
  std::string waitLine(const std::string& needle, std::chrono::milliseconds limit) {
    std::string found;
    child_.waitUntil(limit, [&](const std::vector<std::string>& lines, bool ended) {
      for (const auto& l : lines) {
        if (l.find(needle) != std::string::npos) {
          found = l;
          return true;
        }
      }
      return ended;
    });
    return found;
  }

  // The n-th response line (0 first), waited for up to limit.
  std::string waitResponse(size_t n, std::chrono::milliseconds limit) {
    std::string found;
    child_.waitUntil(limit, [&](const std::vector<std::string>& lines, bool ended) {
      size_t seen = 0;
      for (const auto& l : lines) {
        if (l.find("\"event\": \"response\"") == std::string::npos) continue;
        if (seen++ == n) {
          found = l;
          return true;
        }
      }
      return ended;
    });
    return found;
  }

 private:
  test::LineChildProcess child_;
  int port_ = 0;
};

// A UDP socket on a loopback port of the system's choosing, standing for the client's RTP
// port: the server sends its stream there once it plays.
class UdpSink {
 public:
  UdpSink() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~UdpSink() {
    if (fd_ >= 0) ::close(fd_);
  }
  UdpSink(const UdpSink&) = delete;
  UdpSink& operator=(const UdpSink&) = delete;

  int port() const { return port_; }

  // Datagrams received within limit, or until `enough` came; the source port of the last
  // one into fromPort.
  int countFor(std::chrono::milliseconds limit, int* fromPort = nullptr, int enough = INT_MAX) {
    int n = 0;
    const int64_t end = platform::steadyMs() + limit.count();
    for (int64_t now = platform::steadyMs(); now < end && n < enough; now = platform::steadyMs()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(end - now)) <= 0) break;
      char buf[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      if (::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) > 0) {
        ++n;
        if (fromPort != nullptr) *fromPort = ntohs(from.sin_port);
      }
    }
    return n;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A plain RTSP connection of the test's own on loopback. GStreamer ties a stream started
// by PLAY to the connection that sent the PLAY, so this one stays open while it plays.
class RawRtspConnection {
 public:
  explicit RawRtspConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawRtspConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawRtspConnection(const RawRtspConnection&) = delete;
  RawRtspConnection& operator=(const RawRtspConnection&) = delete;

  // Sends request and returns the response head, or what came within 5 s.
  std::string exchange(const std::string& request) {
    if (fd_ < 0 || ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      return {};
    }
    std::string reply;
    const int64_t end = platform::steadyMs() + 5000;
    while (reply.find("\r\n\r\n") == std::string::npos) {
      const int64_t now = platform::steadyMs();
      pollfd p{fd_, POLLIN, 0};
      if (now >= end || ::poll(&p, 1, static_cast<int>(end - now)) <= 0) break;
      char buf[2048];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
    }
    return reply;
  }

 private:
  int fd_ = -1;
};

std::string field(const std::string& line, const char* name) {
  std::smatch m;
  if (std::regex_search(line, m, std::regex(std::string("\"") + name + "\": (\"([^\"\\\\]|\\\\.)*\"|[^,}]*)"))) {
    return m[1];
  }
  return {};
}

TEST(RTSPGStreamerInterop, UdpSetupThenEmptyUriPlayAndTeardown) {
  if (!gstRtspServerAvailable()) {
    GTEST_SKIP() << kSystemPython << " cannot import GstRtspServer (python3-gi, gir1.2-gst-rtsp-server-1.0)";
  }
  GstServer server;
  ASSERT_GT(server.port(), 0) << "the GStreamer RTSP server did not report its port";
  UdpSink rtp;
  ASSERT_GT(rtp.port(), 0);

  CRTSPSession session;
  session.setTimeouts({3, 10000, 3000});
  test::DebugCapture debug;

  // SETUP as our client sends it: no DESCRIBE before it, the track's control URL as the
  // request URI, client ports in the Transport text, a Token header the server ignores.
  RTSPSetupRequest request;
  std::snprintf(request.url, sizeof request.url, "rtsp://127.0.0.1:%d/test/stream=0", server.port());
  std::strcpy(request.localAddress, "0.0.0.0");
  request.clientRtpPort = rtp.port();
  request.token = 10;
  request.tcp = 0;
  RTSPSetupResult result;
  ASSERT_EQ(session.setup(request, result), 0);
  const std::string setupReply = server.waitResponse(0, test::kEventLimit);
  RecordProperty("setup_response", setupReply);
  EXPECT_EQ(field(setupReply, "status"), "200") << setupReply;
  EXPECT_GT(std::strlen(result.session), 0u);
  EXPECT_EQ(field(setupReply, "session"), "\"" + std::string(result.session) + "\"") << setupReply;
  EXPECT_GT(result.serverRtpPort, 0);
  EXPECT_EQ(result.serverRtcpPort, result.serverRtpPort + 1);
  const std::string ports =
      "server_port=" + std::to_string(result.serverRtpPort) + "-" + std::to_string(result.serverRtcpPort);
  EXPECT_NE(field(setupReply, "transport").find(ports), std::string::npos) << setupReply;

  // PLAY with an empty request URI. GStreamer 1.22 answers "400 Bad Request" without a
  // CSeq and closes the connection, so no RTP flows, the reply completes nothing and the
  // close fails the waiting request. Recorded, not required: a server that accepts the
  // PLAY passes too.
  PendingRequest play;
  const int64_t start = platform::steadyMs();
  EXPECT_EQ(session.play(result.session, &play), 0);
  const bool playSettled = play.reply.wait(5000);
  const std::string playReply = server.waitResponse(1, test::kEventLimit);
  const int datagrams = rtp.countFor(std::chrono::milliseconds(500));
  session.forget(&play);
  RecordProperty("play_response", playReply);
  RecordProperty("play_settled", playSettled ? (play.status == 0 ? "ok" : "failed") : "no reply");
  RecordProperty("play_rtp_datagrams", datagrams);
  RecordProperty("connected_after_play", session.connected() ? "yes" : "no");
  std::printf("GStreamer on our PLAY: %s; client: %s, %d RTP datagrams, connection %s\n",
              playReply.empty() ? "(no response)" : playReply.c_str(),
              playSettled ? (play.status == 0 ? "status ok" : "status failed") : "no completion", datagrams,
              session.connected() ? "open" : "closed by the server");

  // TEARDOWN on the closed channel is refused at once, without traffic; on an open one it is
  // sent and waited for.
  const bool openAfterPlay = session.connected();
  const int32_t afterClose = session.teardown(result.session);
  if (!openAfterPlay) {
    EXPECT_EQ(afterClose, -1);
  }
  RecordProperty("teardown_after_play", afterClose);

  // The channel is still usable: a fresh SETUP connects anew when the server closed the old
  // connection, and gets a session of its own.
  RTSPSetupResult again;
  ASSERT_EQ(session.setup(request, again), 0);
  EXPECT_GT(std::strlen(again.session), 0u);
  EXPECT_GT(again.serverRtpPort, 0);

  // TEARDOWN with an empty request URI on the open connection. GStreamer 1.22 treats it as
  // the PLAY: "400 Bad Request" without a CSeq, then the close, which ends our wait; the
  // session stays on the server until it times out.
  const size_t againIndex = playReply.empty() ? 1 : 2;  // responses so far: SETUP, [PLAY], SETUP
  EXPECT_EQ(field(server.waitResponse(againIndex, test::kEventLimit), "status"), "200");
  const int32_t teardown = session.teardown(again.session);
  EXPECT_EQ(teardown, 0);
  const std::string teardownReply = server.waitResponse(againIndex + 1, test::kEventLimit);
  RecordProperty("teardown_response", teardownReply);
  std::printf("GStreamer on our TEARDOWN: %s; connection %s\n",
              teardownReply.empty() ? "(no response)" : teardownReply.c_str(),
              session.connected() ? "open" : "closed by the server");
  EXPECT_LT(platform::steadyMs() - start, 15000);

  session.close();
  EXPECT_FALSE(session.connected());
  for (const auto& line : debug.lines()) std::printf("client: %s\n", line.c_str());
}

// What our SETUP gives is real: PLAY with the mount's absolute URI (what the server wants
// instead of the empty one), sent for our session on a connection of its own, starts the
// stream towards our client port from the server RTP port our client read.
TEST(RTSPGStreamerInterop, SetupResultPlaysWithTheAggregateUri) {
  if (!gstRtspServerAvailable()) {
    GTEST_SKIP() << kSystemPython << " cannot import GstRtspServer (python3-gi, gir1.2-gst-rtsp-server-1.0)";
  }
  GstServer server;
  ASSERT_GT(server.port(), 0) << "the GStreamer RTSP server did not report its port";
  UdpSink rtp;
  ASSERT_GT(rtp.port(), 0);
  CRTSPSession session;
  session.setTimeouts({3, 10000, 3000});

  RTSPSetupRequest request;
  std::snprintf(request.url, sizeof request.url, "rtsp://127.0.0.1:%d/test/stream=0", server.port());
  request.clientRtpPort = rtp.port();
  request.tcp = 0;
  RTSPSetupResult result;
  ASSERT_EQ(session.setup(request, result), 0);
  EXPECT_EQ(rtp.countFor(std::chrono::milliseconds(300)), 0) << "the stream must wait for PLAY";

  RawRtspConnection control(server.port());
  const std::string reply = control.exchange("PLAY rtsp://127.0.0.1:" + std::to_string(server.port()) +
                                             "/test RTSP/1.0\r\nCSeq: 1\r\nSession: " + result.session + "\r\n\r\n");
  EXPECT_EQ(reply.rfind("RTSP/1.0 200 ", 0), 0u) << reply;
  int from = 0;
  // The server's pipeline starts on the PLAY: on a loaded machine its first packet may take
  // a while.
  EXPECT_GT(rtp.countFor(test::kEventLimit, &from, 1), 0);
  EXPECT_EQ(from, result.serverRtpPort);
  session.close();
}

}  // namespace
}  // namespace rv
