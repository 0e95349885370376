/*
 * Runs RTSP exchanges by matching each response to its request through the CSeq number. A caller's
 * thread builds a request, gives it a fresh CSeq, may enter it in pending_ and queues it on the
 * connection; the poll thread later brings the response to onResponse, which finds the entry,
 * fills in status and result and sets the event. When the connection closes, failAllPending
 * completes the entries still unanswered. The requesting side removes entries, through
 * sendRequestAndWait or forget, because pending_ holds plain pointers to objects it does not own.
 */
#include "media/rtsp_session.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "foundation/pdu.h"
#include "media/rtsp_client.h"
#include "media/rtsp_pdu_holder.h"
#include "platform/debug_log.h"

namespace rv {

namespace {

constexpr std::string_view kScheme = "rtsp://";
constexpr std::string_view kServerPort = "server_port=";
constexpr size_t kMinHostChars = 7;
constexpr size_t kMaxHostChars = 15;

// A run of 1 to 9 decimal digits at the start of text; its length, or 0 when there is none
// or it is longer.
size_t portDigits(std::string_view text, int32_t& value) {
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  // Nine digits reach at most 999999999, which fits an int32_t, so the conversion below cannot
  // overflow and its result needs no check.
  if (n == 0 || n > static_cast<size_t>(rtsp_session::kMaxPortDigits)) return 0;
  value = 0;
  std::from_chars(text.data(), text.data() + n, value);
  return n;
}

}  // namespace

int32_t parseRtspUrl(std::string_view url, RTSPUrl& out) {
  out = RTSPUrl{};
  // The scheme is searched for, so text in front of it is skipped. With "myserver:554/live" behind
  // it, the colon stands at 8 and the slash 3 characters after the colon, which gives host
  // "myserver" and port 554.
  const size_t scheme = url.find(kScheme);
  if (scheme == std::string_view::npos) return rtsp_session::kFailed;
  const std::string_view rest = url.substr(scheme + kScheme.size());
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon < kMinHostChars || colon > kMaxHostChars) return rtsp_session::kFailed;
  const std::string_view afterColon = rest.substr(colon + 1);
  const size_t slash = afterColon.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash > static_cast<size_t>(rtsp_session::kMaxPortDigits)) {
    return rtsp_session::kFailed;
  }
  // The decimal value of the leading digits, as a plain atoi reads them.
  int32_t port = 0;
  for (size_t i = 0; i < slash && afterColon[i] >= '0' && afterColon[i] <= '9'; ++i) {
    port = port * 10 + (afterColon[i] - '0');
  }
  // At most 15 characters got this far, so the text and its terminator fit the 16 bytes of host.
  std::memcpy(out.host, rest.data(), colon);
  out.host[colon] = '\0';
  out.port = port;
  return rtsp_session::kOk;
}

int32_t readServerPorts(std::string_view transport, RTSPSetupResult& result) {
  const size_t at = transport.find(kServerPort);
  if (at == std::string_view::npos) return server_ports::kAbsent;
  const std::string_view value = transport.substr(at + kServerPort.size());
  int32_t rtp = 0;
  const size_t n = portDigits(value, rtp);
  if (n == 0) return server_ports::kUnreadable;
  // In "server_port=6970-6971;ssrc=1" the first run gives 6970 with n = 4, value[4] is '-', and
  // the second run gives 6971. A lone port leaves the RTCP port as it was. Nothing is stored until
  // both are read, so an unreadable text changes no port.
  int32_t rtcp = result.serverRtcpPort;
  if (n < value.size() && value[n] == '-') {
    if (portDigits(value.substr(n + 1), rtcp) == 0) return server_ports::kUnreadable;
  }
  // Anything else behind the port (";ssrc=...", more parameters) is not ours to read.
  result.serverRtpPort = rtp;
  result.serverRtcpPort = rtcp;
  return server_ports::kRead;
}

CRTSPSession::CRTSPSession() = default;

// Joins the poll thread while the members its callbacks use still exist.
CRTSPSession::~CRTSPSession() { close(); }

// The two waiting times are atomic and loaded once per request, so a request already waiting keeps
// the time it started with.
void CRTSPSession::setTimeouts(const Timeouts& timeouts) {
  link_.setConnectSeconds(timeouts.connectSeconds);
  setupMs_ = timeouts.setupMs;
  teardownMs_ = timeouts.teardownMs;
}

bool CRTSPSession::connected() { return link_.connected(); }

bool CRTSPSession::hasPollThread() {
  std::lock_guard api(apiMutex_);
  return link_.hasPollThread();
}

void CRTSPSession::closeLocked() { (void)link_.close(); }

void CRTSPSession::close() {
  std::lock_guard api(apiMutex_);
  closeLocked();
}

int32_t CRTSPSession::ensureConnection(const RTSPUrl& url) {
  // Under apiMutex_. A SETUP can come from the poll thread only through a callback, and
  // that thread cannot join itself.
  if (link_.onPollThread()) return rtsp_session::kFailed;
  {
    std::lock_guard state(stateMutex_);
    // The address is compared only while a client is live, so a remembered host and port whose
    // connection is gone lead to a new connect. The lock ends with this block because link_ shares
    // the same non-recursive mutex.
    if (link_.live() != nullptr && std::strncmp(host_, url.host, sizeof host_) == 0 && port_ == url.port) {
      return rtsp_session::kOk;
    }
  }
  // Another host or port (the stream's secondary URL): leave the old server first.
  closeLocked();

  auto conn = std::make_unique<CRTSPClient>(this, 0);
  if (!link_.connectWithin(*conn, url.host, static_cast<uint16_t>(url.port & 0xFFFF))) {
    platform::debugPrint("rtsp connect to %s:%d failed\n", url.host, url.port);
    return rtsp_session::kFailed;
  }
  {
    std::lock_guard state(stateMutex_);
    std::memcpy(host_, url.host, sizeof host_);
    port_ = url.port;
  }
  return link_.start(std::move(conn)) ? rtsp_session::kOk : rtsp_session::kFailed;
}

// Builds a request without a CSeq, which the send functions add. An empty session leaves the
// Session header out, as SETUP needs; the returned pointer is empty when no message could be made.
RefPtr<CPDUHolder> CRTSPSession::newRequest(int32_t method, std::string_view session) {
  RefPtr<CPDUHolder> holder = makeRef<CPDUHolder>(CPDUHolder::Form::kRequest, nullptr);
  if (!holder || holder->message() == nullptr) return {};
  CPDU* m = holder->message();
  m->setMethod(static_cast<PDUMethod>(method));
  if (!session.empty()) m->setHeader(PDUHeader::kSession, session);
  return holder;
}

int32_t CRTSPSession::setup(const RTSPSetupRequest& request, RTSPSetupResult& result) {
  result = RTSPSetupResult{};
  const std::string_view url(request.url, strnlen(request.url, sizeof request.url));
  RTSPUrl parsed;
  if (parseRtspUrl(url, parsed) != rtsp_session::kOk) {
    platform::debugPrint("rtsp setup: bad url\n");
    return rtsp_session::kFailed;
  }
  {
    // apiMutex_ covers only the connecting. It is released before the wait for the response, so
    // close and other callers are not held up for the whole time-out.
    std::lock_guard api(apiMutex_);
    link_.reap();
    if (ensureConnection(parsed) != rtsp_session::kOk) return rtsp_session::kFailed;
  }
  const RefPtr<CPDUHolder> holder = newRequest(static_cast<int32_t>(PDUMethod::kSetup), {});
  if (!holder) return rtsp_session::kFailed;
  CPDU* m = holder->message();
  (void)m->setRequestUri(url);
  m->setNumber(PDUNumber::kToken, request.token);
  char transport[80];
  // Only 1 selects TCP; every other value asks for UDP with a pair of ports, so a clientRtpPort of
  // 5000 gives "client_port=5000-5001".
  if (request.tcp == 1) {
    std::snprintf(transport, sizeof transport, "RTP/AVP/TCP;unicast");
  } else {
    std::snprintf(transport, sizeof transport, "RTP/AVP/UDP;unicast;client_port=%d-%d", request.clientRtpPort,
                  request.clientRtpPort + 1);
  }
  m->setHeader(PDUHeader::kTransport, transport);
  // Filled here and copied out only on success, so nothing of a failed exchange (or of a
  // reply that came too late for an earlier SETUP) reaches the caller.
  RTSPSetupResult received;
  const int32_t status = sendRequestAndWait(holder.get(), &received, setupMs_.load());
  if (status == rtsp_session::kOk) result = received;
  return status;
}

int32_t CRTSPSession::play(std::string_view session, PendingRequest* pending) {
  if (!connected()) return rtsp_session::kFailed;
  const RefPtr<CPDUHolder> holder = newRequest(static_cast<int32_t>(PDUMethod::kPlay), session);
  if (!holder) return rtsp_session::kFailed;
  sendRequest(holder.get(), pending);
  return rtsp_session::kOk;
}

// Waits for the response or the time-out and gives kOk in either case. The connection stays open
// for a later SETUP.
int32_t CRTSPSession::teardown(std::string_view session) {
  if (!connected()) return rtsp_session::kFailed;
  const RefPtr<CPDUHolder> holder = newRequest(static_cast<int32_t>(PDUMethod::kTeardown), session);
  if (!holder) return rtsp_session::kFailed;
  (void)sendRequestAndWait(holder.get(), nullptr, teardownMs_.load());
  return rtsp_session::kOk;
}

// Searches by address because the caller never learns the CSeq. Once this returns, the poll thread
// can no longer reach the request through pending_. The holder is released under the lock because
// applyResponse reads it there.
void CRTSPSession::forget(PendingRequest* pending) {
  if (pending == nullptr) return;
  ScopedLock lock(pendingLock_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->second == pending) {
      pending_.erase(it);
      break;
    }
  }
  pending->holder.reset();
}

int32_t CRTSPSession::sendOnConnection(CPDUHolder* holder) {
  // Held across both the lookup and the send, so the client cannot be replaced between them.
  std::lock_guard state(stateMutex_);
  CRTSPClient* conn = link_.live();
  const int32_t sent = conn != nullptr ? conn->sendPDU(0, holder) : rtsp_session::kFailed;
  link_.wake();  // the poll thread sends what is queued
  return sent;
}

int32_t CRTSPSession::sendRequestAndWait(CPDUHolder* holder, RTSPSetupResult* result, int32_t timeoutMs) {
  const int32_t cseq = cseq_.fetch_add(1) + 1;
  char text[16];
  std::snprintf(text, sizeof text, "%d", cseq);
  holder->message()->setHeader(PDUHeader::kCSeq, text);
  PendingRequest pending;
  pending.result = result;
  pending.holder = RefPtr<CPDUHolder>(holder);
  {
    ScopedLock lock(pendingLock_);
    // Registered before sending, since the response can arrive on the poll thread before sendPDU
    // has even returned here and would otherwise find no entry.
    pending_[cseq] = &pending;
  }
  int32_t status = rtsp_session::kFailed;
  if (sendOnConnection(holder) >= 0) {
    const bool answered = pending.reply.wait(static_cast<uint32_t>(timeoutMs < 0 ? 0 : timeoutMs));
    ScopedLock lock(pendingLock_);
    // After a time-out the status stays kFailed, even if the response slips in before this lock is
    // taken.
    if (answered) status = pending.status;
  }
  {
    // pending lives on this stack frame, so its entry must go before the return. The poll thread
    // works on it only under the same lock; a later response finds no entry and is dropped.
    ScopedLock lock(pendingLock_);
    pending_.erase(cseq);
  }
  return status;
}

int32_t CRTSPSession::sendRequest(CPDUHolder* holder, PendingRequest* pending) {
  const int32_t cseq = cseq_.fetch_add(1) + 1;
  char text[16];
  std::snprintf(text, sizeof text, "%d", cseq);
  holder->message()->setHeader(PDUHeader::kCSeq, text);
  if (pending != nullptr) {
    RefPtr<CPDUHolder> held(holder);
    ScopedLock lock(pendingLock_);
    pending->holder = std::move(held);
    // Cleared so that a reused request can complete again; failAllPending would skip one still
    // marked completed.
    pending->completed = false;
    pending_[cseq] = pending;
  }
  (void)sendOnConnection(holder);
  return 0;
}

int32_t CRTSPSession::onResponse(int32_t, int32_t, CPDUHolder* holder) {
  const CPDUResponse* response = holder ? holder->response() : nullptr;
  if (response == nullptr) return 0;
  const std::string_view text = response->header(PDUHeader::kCSeq);
  int32_t cseq = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), cseq);
  // The whole text must be a number: "7" is accepted, while "7a", "7 " and an empty text are
  // dropped.
  if (ec != std::errc() || end != text.data() + text.size()) {
    platform::debugPrint("rtsp response without a readable CSeq\n");
    return 0;
  }
  ScopedLock lock(pendingLock_);
  auto it = pending_.find(cseq);
  if (it == pending_.end()) {
    platform::debugPrint("rtsp response CSeq %d has no waiting request\n", cseq);
    return 0;
  }
  PendingRequest& pending = *it->second;
  applyResponse(pending, *response);
  pending.completed = true;
  // Set while the lock is held, so the waiting thread cannot remove and destroy the request during
  // this call.
  pending.reply.set();
  return 0;
}

// Called under pendingLock_. Only status 200 counts as success, and only a successful SETUP with a
// place for its result has its headers read.
void CRTSPSession::applyResponse(PendingRequest& pending, const CPDUResponse& response) {
  pending.status = response.status() == 200 ? rtsp_session::kOk : rtsp_session::kFailed;
  const bool isSetup = pending.holder && pending.holder->message() != nullptr &&
                       pending.holder->message()->method() == PDUMethod::kSetup;
  if (!isSetup || pending.result == nullptr || pending.status != 0) return;
  RTSPSetupResult& result = *pending.result;
  const std::string_view session = response.header(PDUHeader::kSession);
  // Keeps at most 63 characters, leaving the last byte for the terminator; longer session text is
  // cut.
  const size_t keep = std::min(session.size(), sizeof result.session - 1);
  std::memcpy(result.session, session.data(), keep);
  result.session[keep] = '\0';
  // Missing ports are no error: they keep the 0 that setup started with, and the SETUP still
  // succeeds.
  if (readServerPorts(response.header(PDUHeader::kTransport), result) == server_ports::kUnreadable) {
    // Ports that cannot be read make the stream unusable; say so now rather than at the
    // time-out.
    platform::debugPrint("rtsp setup: unreadable server_port in \"%.*s\"\n",
                         static_cast<int>(response.header(PDUHeader::kTransport).size()),
                         response.header(PDUHeader::kTransport).data());
    pending.status = rtsp_session::kFailed;
  }
}

void CRTSPSession::failAllPending() {
  ScopedLock lock(pendingLock_);
  // Entries stay in the map after being failed; their owners wake at once instead of at the
  // time-out and remove them.
  for (auto& [cseq, pending] : pending_) {
    (void)cseq;
    // A request already answered keeps its answer: the server may close right behind it.
    if (pending->completed) continue;
    pending->completed = true;
    pending->status = rtsp_session::kFailed;
    pending->reply.set();
  }
}

int32_t CRTSPSession::onClose(int32_t, int32_t) {
  if (!link_.forgetClosed()) return 0;
  failAllPending();
  return 0;
}

CRTSPSession* rtspSessionAt(int32_t channel) {
  // Built on the first call, which the language makes thread-safe, and kept until the process
  // exits, so the returned pointers stay valid until then.
  static std::array<CRTSPSession, rtsp_session::kTableSize> table;
  if (channel < 0 || channel >= rtsp_session::kTableSize) return nullptr;
  return &table[static_cast<size_t>(channel)];
}

int32_t rtspSetup(int32_t channel, const RTSPSetupRequest* request, RTSPSetupResult* result) {
  CRTSPSession* s = rtspSessionAt(channel);
  if (s == nullptr || request == nullptr || result == nullptr) return rtsp_session::kFailed;
  return s->setup(*request, *result);
}

int32_t rtspPlay(int32_t channel, const char* session, PendingRequest* pending) {
  CRTSPSession* s = rtspSessionAt(channel);
  if (s == nullptr) return rtsp_session::kFailed;
  // The session text is read up to 64 bytes, the size of the field setup fills, so a missing
  // terminator does not run on. Null becomes an empty session, and the request then carries no
  // Session header.
  return s->play(session ? std::string_view(session, strnlen(session, 64)) : std::string_view(), pending);
}

int32_t rtspTeardown(int32_t channel, const char* session) {
  CRTSPSession* s = rtspSessionAt(channel);
  if (s == nullptr) return rtsp_session::kFailed;
  return s->teardown(session ? std::string_view(session, strnlen(session, 64)) : std::string_view());
}

}  // namespace rv
