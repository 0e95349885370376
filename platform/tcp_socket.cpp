/*
 * Wraps IPv4 stream sockets in calls that return small result codes and keep the errno behind a
 * failure in a per-thread variable, read through tcpLastError. tcpConnect switches the socket to
 * non-blocking and leaves it so; after that, send and receive can report would-block, and the two
 * wait calls tell when to try again. The timed waits share pollFor, and calls interrupted by a
 * signal are resumed rather than reported.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace rv::platform {
namespace {

// Success does not reset it, so it means something only right after a failed call on the same
// thread.
thread_local int lastError = 0;

// Saves errno before another call can change it, and returns false so that it can end an ||
// expression.
bool fail() {
  lastError = errno;
  return false;
}

bool isWouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

int64_t nowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// poll() that resumes after EINTR for the time left; timeoutMs < 0 waits without limit.
int pollFor(pollfd* fds, nfds_t count, int32_t timeoutMs) {
  // A fixed end time keeps repeated signals from stretching the wait: with 500 ms asked and a
  // signal after 200, the next poll gets 300. Once the time is used up, poll still runs with 0 and
  // reports what is ready.
  const int64_t end = timeoutMs < 0 ? 0 : nowMs() + timeoutMs;
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const int64_t left = end - nowMs();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    const int rc = ::poll(fds, count, wait);
    if (rc >= 0 || errno != EINTR) {
      if (rc < 0) lastError = errno;
      return rc;
    }
  }
}

bool setIntOption(TcpSocket s, int level, int name, int value) {
  return ::setsockopt(s, level, name, &value, sizeof value) == 0 || fail();
}

}  // namespace

int tcpLastError() { return lastError; }

TcpSocket tcpOpen() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) lastError = errno;
  return s < 0 ? kNoTcpSocket : s;
}

int32_t tcpClose(TcpSocket s) {
  if (s < 0) return kTcpFailed;
  // A close interrupted by a signal has still released the descriptor on Linux.
  if (::close(s) != 0 && errno != EINTR) {
    lastError = errno;
    return kTcpFailed;
  }
  return 0;
}

bool tcpSetNoLinger(TcpSocket s) {
  linger l{};
  // With lingering off, close returns at once and the kernel goes on sending queued data in the
  // background.
  l.l_onoff = 0;
  return ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 || fail();
}

bool tcpSetBuffers(TcpSocket s, int32_t receiveBytes, int32_t sendBytes) {
  // Both options are tried even when the first fails; lastError then holds the later failure.
  const bool rcv = setIntOption(s, SOL_SOCKET, SO_RCVBUF, receiveBytes);
  const bool snd = setIntOption(s, SOL_SOCKET, SO_SNDBUF, sendBytes);
  return rcv && snd;
}

bool tcpParseAddress(const char* text, uint32_t& address) {
  if (text == nullptr) return false;
  in_addr a{};
  // inet_pton takes exactly four decimal parts, none above 255, and nothing else.
  if (::inet_pton(AF_INET, text, &a) != 1) return false;
  // Kept in network byte order, as tcpConnect puts it into sin_addr unswapped; the port there is
  // in host order and goes through htons.
  address = a.s_addr;
  return true;
}

// A timeoutMs of zero or less waits without limit. After a time-out the attempt is still under way
// in the kernel; the socket stays open and closing it is left to the caller.
TcpConnectResult tcpConnect(TcpSocket s, uint32_t address, uint16_t hostPort, int32_t timeoutMs) {
  const int flags = ::fcntl(s, F_GETFL, 0);
  if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
    lastError = errno;
    return TcpConnectResult::kFailed;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(hostPort);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return TcpConnectResult::kConnected;
  // An interrupted connect carries on in the background just like one in progress, so both go on
  // to the wait instead of calling connect again.
  if (errno != EINPROGRESS && errno != EINTR) {
    lastError = errno;
    return errno == ECONNREFUSED ? TcpConnectResult::kRefused : TcpConnectResult::kFailed;
  }
  pollfd p{s, POLLOUT, 0};
  const int rc = pollFor(&p, 1, timeoutMs > 0 ? timeoutMs : -1);
  if (rc < 0) return TcpConnectResult::kFailed;
  if (rc == 0) {
    lastError = ETIMEDOUT;
    return TcpConnectResult::kTimedOut;
  }
  // Writable only says that the attempt has ended. SO_ERROR tells how: 0 is connected, otherwise
  // it is the errno of the failure.
  int pending = 0;
  socklen_t len = sizeof pending;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
    lastError = errno;
    return TcpConnectResult::kFailed;
  }
  if (pending != 0) {
    lastError = pending;
    return pending == ECONNREFUSED ? TcpConnectResult::kRefused : TcpConnectResult::kFailed;
  }
  return TcpConnectResult::kConnected;
}

TcpWait tcpWaitReadable(TcpSocket s, int32_t wakeFd, int32_t timeoutMs) {
  pollfd p[2] = {{s, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  // Without a wake descriptor only the first entry is polled.
  const int rc = pollFor(p, wakeFd >= 0 ? 2 : 1, timeoutMs);
  if (rc < 0) return TcpWait::kFailed;
  // The wake descriptor is looked at first, so a wake is reported even when data has arrived too.
  // It is not read here and stays readable for the next wait.
  if (wakeFd >= 0 && (p[1].revents & POLLIN) != 0) return TcpWait::kWoken;
  if (p[0].revents & POLLNVAL) {
    lastError = EBADF;
    return TcpWait::kFailed;
  }
  // POLLERR and POLLHUP count as readable: the receive that follows says what happened.
  if (p[0].revents != 0) return TcpWait::kReady;
  return TcpWait::kTimedOut;
}

TcpWait tcpWaitWritable(TcpSocket s, int32_t timeoutMs) {
  pollfd p{s, POLLOUT, 0};
  const int rc = pollFor(&p, 1, timeoutMs);
  if (rc < 0) return TcpWait::kFailed;
  if (p.revents & POLLNVAL) {
    lastError = EBADF;
    return TcpWait::kFailed;
  }
  // An error or hang-up also counts as ready; the send that follows reports it.
  return p.revents != 0 ? TcpWait::kReady : TcpWait::kTimedOut;
}

int32_t tcpSend(TcpSocket s, const uint8_t* data, size_t length) {
  // Keeps the count within int32_t. The result may be less than length, and the caller sends the
  // rest.
  if (length > 0x7FFFFFFFu) length = 0x7FFFFFFFu;
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of SIGPIPE.
    const ssize_t n = ::send(s, data, length, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EINTR) continue;
    lastError = errno;
    return isWouldBlock(lastError) ? kTcpWouldBlock : kTcpFailed;
  }
}

int32_t tcpReceive(TcpSocket s, uint8_t* buffer, size_t capacity) {
  if (capacity > 0x7FFFFFFFu) capacity = 0x7FFFFFFFu;
  for (;;) {
    const ssize_t n = ::recv(s, buffer, capacity, 0);
    // For a non-zero capacity, 0 means that the peer has ended its side of the stream; no data yet
    // is kTcpWouldBlock.
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EINTR) continue;
    lastError = errno;
    return isWouldBlock(lastError) ? kTcpWouldBlock : kTcpFailed;
  }
}

}  // namespace rv::platform
