#pragma once
// Thin IPv4 socket calls for the socket layer and the plain TCP connection: every descriptor
// is close-on-exec, every send is MSG_NOSIGNAL, accepted sockets are non-blocking from the
// start, EINTR is retried here and EAGAIN comes back as kNetWouldBlock, never as a failure.
// Addresses and ports are in network byte order, as they lie in a socket address. Waits are
// poll() based, so there is no limit on descriptor numbers.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace rv::platform {

using NetSocket = int32_t;
inline constexpr NetSocket kNoNetSocket = -1;

// Results of the I/O calls: >= 0 bytes, or one of these.
inline constexpr int32_t kNetFailed = -1;      // for good; netLastError() says why
inline constexpr int32_t kNetWouldBlock = -2;  // nothing could move now; try again later

struct NetAddress {
  uint32_t address = 0;  // network order; 0 = any
  uint16_t port = 0;     // network order
};

// The errno of the calling thread's last failed call here, and its text.
int netLastError();
std::string netErrorText(int error);

// Strict dotted IPv4 text ("a.b.c.d", each 0..255) to a network-order address; false for
// anything else.
bool netParseAddress(const char* text, uint32_t& address);
std::string netAddressText(uint32_t address);
uint16_t netPortToHost(uint16_t port);
uint16_t netPortToNet(uint16_t port);

NetSocket netOpenTcp();
NetSocket netOpenUdp();
int32_t netClose(NetSocket s);  // 0, or kNetFailed

bool netSetNonBlocking(NetSocket s);
bool netSetReuseAddress(NetSocket s);
bool netSetSendBuffer(NetSocket s, int32_t bytes);
bool netSetReceiveBuffer(NetSocket s, int32_t bytes);
// Linger off: a close sends what is queued in the background (a normal close, no reset).
bool netSetNoLinger(NetSocket s);
bool netBind(NetSocket s, NetAddress local);
bool netListen(NetSocket s, int32_t backlog);
// The address a bound socket ended up with (the port the system chose for port 0).
bool netLocalAddress(NetSocket s, NetAddress& out);

enum class NetConnectStart { kConnected, kInProgress, kFailed };
NetConnectStart netConnectStart(NetSocket s, NetAddress remote);
// The socket's pending error (SO_ERROR): 0 when none; -1 when it cannot be read.
int netPendingError(NetSocket s);

enum class NetConnectResult { kConnected, kRefused, kTimedOut, kFailed };
// Connects within timeoutMs (0 = no limit), leaving the socket non-blocking. Success needs
// the socket writable and no pending error; a refused connection comes back at once as
// kRefused.
NetConnectResult netConnect(NetSocket s, NetAddress remote, int32_t timeoutMs);

enum class NetWait { kReady, kTimedOut, kWoken, kFailed };
// Waits until the socket is readable (data, orderly close or a socket error, which the next
// receive reports), wakeFd is readable (kWoken; -1 for none), or timeoutMs passes (< 0: no
// limit).
NetWait netWaitReadable(NetSocket s, int32_t wakeFd, int32_t timeoutMs);
// Waits until the socket can take more bytes; an error or hang-up counts as ready (the send
// then fails). wakeFd readable ends the wait as kWoken (-1 for none).
NetWait netWaitWritable(NetSocket s, int32_t wakeFd, int32_t timeoutMs);
inline NetWait netWaitWritable(NetSocket s, int32_t timeoutMs) { return netWaitWritable(s, -1, timeoutMs); }

// A new non-blocking, close-on-exec connection, or kNetWouldBlock / kNetFailed.
NetSocket netAccept(NetSocket listening, NetAddress& peer);

int32_t netSend(NetSocket s, const uint8_t* data, size_t length);
int32_t netReceive(NetSocket s, uint8_t* buffer, size_t capacity);  // 0 = orderly close
int32_t netSendTo(NetSocket s, const uint8_t* data, size_t length, NetAddress to);
int32_t netReceiveFrom(NetSocket s, uint8_t* buffer, size_t capacity, NetAddress& from);

// One wait over many sockets with no limit on descriptor numbers. A hang-up or error
// counts as readable (the receive then says what happened) and, when writing was asked
// for, as writable.
struct NetPollEntry {
  NetSocket socket = kNoNetSocket;
  bool wantRead = false;
  bool wantWrite = false;
  bool readable = false;  // out
  bool writable = false;  // out
};
// Waits up to seconds + microseconds; returns the number of entries with something ready,
// 0 on time-out, kNetFailed on failure. An interrupted wait resumes for the time left.
int32_t netPoll(std::span<NetPollEntry> entries, int32_t seconds, int32_t microseconds);
// The same without a time limit.
int32_t netPollForever(std::span<NetPollEntry> entries);

}  // namespace rv::platform
