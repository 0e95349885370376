#pragma once
// Blocking-style TCP client calls for the plain TCP connection (one socket, one receive
// thread): every descriptor is close-on-exec, every send is MSG_NOSIGNAL, EINTR is retried
// here. Sockets are put into non-blocking mode by tcpConnect and stay so; waits are poll()
// based, so there is no limit on descriptor numbers.

#include <cstddef>
#include <cstdint>

namespace rv::platform {

using TcpSocket = int32_t;
inline constexpr TcpSocket kNoTcpSocket = -1;

// Results of tcpSend / tcpReceive: >= 0 bytes, or one of these.
inline constexpr int32_t kTcpFailed = -1;      // for good; tcpLastError() says why
inline constexpr int32_t kTcpWouldBlock = -2;  // nothing could move now

// The errno of the calling thread's last failed call here.
int tcpLastError();

TcpSocket tcpOpen();
int32_t tcpClose(TcpSocket s);  // 0, or kTcpFailed
// Linger off and the kernel buffer sizes; false when any of them was refused.
bool tcpSetBuffers(TcpSocket s, int32_t receiveBytes, int32_t sendBytes);
bool tcpSetNoLinger(TcpSocket s);

// Strict dotted IPv4 text ("a.b.c.d", each 0..255) to a network-order address.
bool tcpParseAddress(const char* text, uint32_t& address);

enum class TcpConnectResult { kConnected, kRefused, kTimedOut, kFailed };
// Non-blocking connect to address:port (both in host order for the port, network order for
// the address) within timeoutMs (0 = no limit). Success needs the socket writable and no
// pending error; a refused connection comes back at once as kRefused.
TcpConnectResult tcpConnect(TcpSocket s, uint32_t address, uint16_t hostPort, int32_t timeoutMs);

enum class TcpWait { kReady, kTimedOut, kWoken, kFailed };
// Waits until the socket is readable (data, orderly close or a socket error, which the next
// receive reports), wakeFd is readable (kWoken), or timeoutMs passes.
TcpWait tcpWaitReadable(TcpSocket s, int32_t wakeFd, int32_t timeoutMs);
// Waits until the socket can take more bytes; an error or hang-up counts as ready (the
// send then fails).
TcpWait tcpWaitWritable(TcpSocket s, int32_t timeoutMs);

int32_t tcpSend(TcpSocket s, const uint8_t* data, size_t length);
int32_t tcpReceive(TcpSocket s, uint8_t* buffer, size_t capacity);  // 0 = orderly close

}  // namespace rv::platform
