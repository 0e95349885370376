/*
 * Wraps Linux IPv4 socket calls so that failures come back as small result codes, with the errno
 * kept per thread. Sends and receives end in ioResult, which separates would-block from real
 * failure. Waits on a single socket go through pollFor, waits on many through pollEntries, and
 * both resume after a signal. netConnect chains the switch to non-blocking mode, netConnectStart,
 * a wait for writability and netPendingError.
 */
#include "platform/net_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/clock.h"

namespace rv::platform {
namespace {

// Per thread, so one thread's failure cannot overwrite another's reason. Success does not clear
// it, so it is worth reading only after a call that reported a failure.
thread_local int lastError = 0;

int32_t failed() {
  lastError = errno;
  return kNetFailed;
}

// ENOBUFS is a passing shortage of kernel buffer space, so it is retried like a full socket
// instead of ending the connection.
bool isWouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS; }

int32_t ioResult(ssize_t n) {
  // The cast cannot overflow, because the callers limit each request with clampLength first.
  if (n >= 0) return static_cast<int32_t>(n);
  lastError = errno;
  return isWouldBlock(lastError) ? kNetWouldBlock : kNetFailed;
}

sockaddr_in toSockaddr(NetAddress a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = a.address;
  sa.sin_port = a.port;
  return sa;
}

NetAddress fromSockaddr(const sockaddr_in& sa) { return NetAddress{sa.sin_addr.s_addr, sa.sin_port}; }

// A single read or write never moves more than an int32 can report.
size_t clampLength(size_t n) { return n > 0x7FFFFFFFu ? 0x7FFFFFFFu : n; }

bool setIntOption(NetSocket s, int level, int name, int value) {
  if (::setsockopt(s, level, name, &value, sizeof value) == 0) return true;
  lastError = errno;
  return false;
}

int64_t nowNs() { return static_cast<int64_t>(steadyNs()); }

// poll() that resumes after EINTR for the time left; timeoutMs < 0 waits without limit.
int pollFor(pollfd* fds, nfds_t count, int32_t timeoutMs) {
  // The end is fixed once on the steady clock. With a 100 ms timeout, a signal after 30 ms leads
  // to a second poll of 70 ms, not another 100.
  const int64_t end = timeoutMs < 0 ? 0 : static_cast<int64_t>(steadyMs()) + timeoutMs;
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const int64_t left = end - static_cast<int64_t>(steadyMs());
      // When the time has run out, a wait of 0 still checks the descriptors once more.
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    const int rc = ::poll(fds, count, wait);
    if (rc >= 0 || errno != EINTR) {
      if (rc < 0) lastError = errno;
      return rc;
    }
  }
}

// One wait for `events` on the socket beside the wake-up descriptor (-1 for none). POLLERR
// and POLLHUP count as ready: the receive or send that follows says what happened.
NetWait waitOn(NetSocket s, short events, int32_t wakeFd, int32_t timeoutMs) {
  pollfd p[2] = {{s, events, 0}, {wakeFd, POLLIN, 0}};
  // Without a wake-up descriptor only the first entry is passed, so p[1].revents stays 0.
  const int rc = pollFor(p, wakeFd >= 0 ? 2 : 1, timeoutMs);
  if (rc < 0) return NetWait::kFailed;
  // The wake-up is tested first, so it wins when the socket is ready too. Nothing is read from
  // wakeFd here: until the caller drains it, further waits return at once.
  if (wakeFd >= 0 && (p[1].revents & POLLIN) != 0) return NetWait::kWoken;
  // POLLNVAL means the descriptor is not open. poll itself succeeded and set no errno, so EBADF is
  // filled in.
  if (p[0].revents & POLLNVAL) {
    lastError = EBADF;
    return NetWait::kFailed;
  }
  return p[0].revents != 0 ? NetWait::kReady : NetWait::kTimedOut;
}

}  // namespace

int netLastError() { return lastError; }

std::string netErrorText(int error) {
  // This glibc call returns fixed, untranslated text without a shared buffer, so it can be used
  // from any thread; it gives null for an unknown number.
  const char* d = ::strerrordesc_np(error);
  return d ? std::string(d) : "error " + std::to_string(error);
}

bool netParseAddress(const char* text, uint32_t& address) {
  if (text == nullptr) return false;
  in_addr a{};
  // inet_pton returns 1 only for valid text; otherwise `address` keeps its old value.
  if (::inet_pton(AF_INET, text, &a) != 1) return false;
  address = a.s_addr;
  return true;
}

std::string netAddressText(uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

uint16_t netPortToHost(uint16_t port) { return ntohs(port); }
uint16_t netPortToNet(uint16_t port) { return htons(port); }

NetSocket netOpenTcp() {
  // Setting close-on-exec at creation leaves no gap in which another thread's fork and exec could
  // inherit the descriptor.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return s >= 0 ? s : failed();
}

NetSocket netOpenUdp() {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  return s >= 0 ? s : failed();
}

int32_t netClose(NetSocket s) {
  if (s < 0) return kNetFailed;
  // Linux releases the descriptor even when close reports EINTR: never retry it, and do not
  // report a close that happened as failed.
  if (::close(s) != 0 && errno != EINTR) return failed();
  return 0;
}

bool netSetNonBlocking(NetSocket s) {
  // The present flags are read first so that adding O_NONBLOCK keeps the others.
  int flags = ::fcntl(s, F_GETFL, 0);
  if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
    lastError = errno;
    return false;
  }
  return true;
}

bool netSetReuseAddress(NetSocket s) { return setIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1); }
bool netSetSendBuffer(NetSocket s, int32_t bytes) { return setIntOption(s, SOL_SOCKET, SO_SNDBUF, bytes); }
bool netSetReceiveBuffer(NetSocket s, int32_t bytes) { return setIntOption(s, SOL_SOCKET, SO_RCVBUF, bytes); }

bool netSetNoLinger(NetSocket s) {
  linger l{};
  l.l_onoff = 0;
  if (::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0) return true;
  lastError = errno;
  return false;
}

bool netBind(NetSocket s, NetAddress local) {
  sockaddr_in sa = toSockaddr(local);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return true;
  lastError = errno;
  return false;
}

bool netListen(NetSocket s, int32_t backlog) {
  if (::listen(s, backlog) == 0) return true;
  lastError = errno;
  return false;
}

bool netLocalAddress(NetSocket s, NetAddress& out) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    lastError = errno;
    return false;
  }
  out = fromSockaddr(sa);
  return true;
}

NetConnectStart netConnectStart(NetSocket s, NetAddress remote) {
  sockaddr_in sa = toSockaddr(remote);
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return NetConnectStart::kConnected;
  lastError = errno;
  // An interrupted connect goes on in the background, like one in progress.
  if (lastError == EINPROGRESS || lastError == EINTR || lastError == EALREADY) return NetConnectStart::kInProgress;
  // Calling again on a socket whose background connect has finished gives EISCONN, which counts as
  // success.
  if (lastError == EISCONN) return NetConnectStart::kConnected;
  return NetConnectStart::kFailed;
}

// Reading SO_ERROR also clears it in the socket, so a second call would return 0. The value is
// copied to lastError to keep the reason available. Real errors are positive, which leaves -1 free
// for a failed read.
int netPendingError(NetSocket s) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
    lastError = errno;
    return -1;
  }
  if (err != 0) lastError = err;
  return err;
}

// The socket stays open whatever the result; closing it after a failure or time-out is the
// caller's task.
NetConnectResult netConnect(NetSocket s, NetAddress remote, int32_t timeoutMs) {
  if (!netSetNonBlocking(s)) return NetConnectResult::kFailed;
  const NetConnectStart start = netConnectStart(s, remote);
  if (start == NetConnectStart::kConnected) return NetConnectResult::kConnected;
  if (start == NetConnectStart::kFailed) {
    return lastError == ECONNREFUSED ? NetConnectResult::kRefused : NetConnectResult::kFailed;
  }
  pollfd p{s, POLLOUT, 0};
  // poll takes a negative timeout as no limit, while here 0 means that, so 0 and below become -1.
  const int rc = pollFor(&p, 1, timeoutMs > 0 ? timeoutMs : -1);
  if (rc < 0) return NetConnectResult::kFailed;
  if (rc == 0) {
    // A poll that times out sets no errno, so the reason is supplied here.
    lastError = ETIMEDOUT;
    return NetConnectResult::kTimedOut;
  }
  // A failed connect makes the socket writable as well; only the pending error tells the two
  // apart.
  const int pending = netPendingError(s);
  if (pending == 0) return NetConnectResult::kConnected;
  return pending == ECONNREFUSED ? NetConnectResult::kRefused : NetConnectResult::kFailed;
}

NetWait netWaitReadable(NetSocket s, int32_t wakeFd, int32_t timeoutMs) { return waitOn(s, POLLIN, wakeFd, timeoutMs); }

NetWait netWaitWritable(NetSocket s, int32_t wakeFd, int32_t timeoutMs) {
  return waitOn(s, POLLOUT, wakeFd, timeoutMs);
}

NetSocket netAccept(NetSocket listening, NetAddress& peer) {
  for (;;) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // On Linux an accepted socket does not inherit the listener's non-blocking flag, so both flags
    // are asked for here.
    int s = ::accept4(listening, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s >= 0) {
      peer = fromSockaddr(sa);
      return s;
    }
    if (errno == EINTR) continue;
    lastError = errno;
    // A connection that was reset before we took it is not a fault of the listener.
    if (isWouldBlock(lastError) || lastError == ECONNABORTED) return kNetWouldBlock;
    return kNetFailed;
  }
}

// May take fewer bytes than given: the caller sends the rest from the returned count on.
// MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE that
// would end the process.
int32_t netSend(NetSocket s, const uint8_t* data, size_t length) {
  ssize_t n;
  do {
    n = ::send(s, data, clampLength(length), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return ioResult(n);
}

// Pass a capacity above 0: on a TCP socket an empty buffer also yields 0, which reads as an
// orderly close.
int32_t netReceive(NetSocket s, uint8_t* buffer, size_t capacity) {
  ssize_t n;
  do {
    n = ::recv(s, buffer, clampLength(capacity), 0);
  } while (n < 0 && errno == EINTR);
  return ioResult(n);
}

int32_t netSendTo(NetSocket s, const uint8_t* data, size_t length, NetAddress to) {
  sockaddr_in sa = toSockaddr(to);
  ssize_t n;
  do {
    n = ::sendto(s, data, clampLength(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } while (n < 0 && errno == EINTR);
  return ioResult(n);
}

// Each call takes one datagram; whatever exceeds the capacity is discarded, not kept for the next
// call.
int32_t netReceiveFrom(NetSocket s, uint8_t* buffer, size_t capacity, NetAddress& from) {
  sockaddr_in sa{};
  ssize_t n;
  do {
    // recvfrom overwrites the length, so each attempt starts with the full size again.
    socklen_t len = sizeof sa;
    n = ::recvfrom(s, buffer, clampLength(capacity), 0, reinterpret_cast<sockaddr*>(&sa), &len);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) from = fromSockaddr(sa);
  return ioResult(n);
}

namespace {

// deadlineNs < 0: no limit.
int32_t pollEntries(std::span<NetPollEntry> entries, int64_t deadlineNs) {
  // Kept per thread so a steady poll loop allocates nothing after its first round.
  thread_local std::vector<pollfd> fds;
  // fds[i] stands for entries[i]; the results are matched by index below.
  fds.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    short events = 0;
    if (entries[i].wantRead) events |= POLLIN;
    if (entries[i].wantWrite) events |= POLLOUT;
    // A negative descriptor is skipped by poll itself.
    fds[i] = pollfd{entries[i].socket, events, 0};
    entries[i].readable = entries[i].writable = false;
  }
  int n;
  for (;;) {
    // Worked out anew each round from the fixed deadline, so signals cannot stretch the wait. With
    // 2500000000 ns left, ts becomes 2 s and 500000000 ns.
    int64_t left = deadlineNs - nowNs();
    if (left < 0) left = 0;
    timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    n = ::ppoll(fds.data(), fds.size(), deadlineNs < 0 ? nullptr : &ts, nullptr);
    if (n >= 0) break;
    if (errno != EINTR) return failed();
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const short r = fds[i].revents;
    const bool trouble = (r & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    // poll reports trouble even for an entry that wanted nothing; both its flags then stay false,
    // though n counts it.
    entries[i].readable = entries[i].wantRead && ((r & POLLIN) != 0 || trouble);
    entries[i].writable = entries[i].wantWrite && ((r & POLLOUT) != 0 || trouble);
  }
  return n;
}

}  // namespace

int32_t netPoll(std::span<NetPollEntry> entries, int32_t seconds, int32_t microseconds) {
  // Negative parts count as 0, and 0 with 0 checks once without blocking. 1 s and 500000 µs give
  // 1500000000 ns; the 64-bit sum holds even the largest int32 inputs.
  const int64_t waitNs = static_cast<int64_t>(seconds < 0 ? 0 : seconds) * 1000000000 +
                         static_cast<int64_t>(microseconds < 0 ? 0 : microseconds) * 1000;
  return pollEntries(entries, nowNs() + waitNs);
}

int32_t netPollForever(std::span<NetPollEntry> entries) { return pollEntries(entries, -1); }

}  // namespace rv::platform
