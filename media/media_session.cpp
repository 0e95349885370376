/*
 * Brings one live stream up in steps: connect, add the camera, register a client, open a slot,
 * play. Each step leaves its result in a member for the next: addCamera's reply gives the URL text
 * and camera session id, registerClient the token that SETUP carries, and SETUP the session text
 * that play and teardown read from the slot's receiver. So the calls must come in that order.
 * Network waits in openStream and play run without the lock, and openStream checks its slot again
 * after each one.
 */
#include "media/media_session.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "foundation/str_conv.h"
#include "foundation/text_util.h"

namespace rv {

namespace ms = media_session;

namespace {

// A function-local static is built on first use, and thread-safely, so the mutex is ready even for
// a call made during static initialisation.
std::mutex& instanceMutex() {
  static std::mutex m;
  return m;
}
// Not a static unique_ptr: the instance lives until destroyInstance, never into the
// destruction of statics at exit, where its threads could still be running.
CMediaSession*& instancePointer() {
  static CMediaSession* p = nullptr;
  return p;
}

// Narrow text in the system code page, cut to a field of `width` bytes at a character
// boundary (a cut lead byte would make the field's text invalid GBK).
void fillField(char* out, size_t fieldBytes, std::u16string_view wide, size_t width) {
  std::string narrow = toAnsiString(wide);
  narrow.resize(codePageFit(narrow, width));
  // Zeroing first means a width one less than the field size, as the callers here pass, leaves a
  // terminating zero.
  std::memset(out, 0, fieldBytes);
  // A fixed-width field: no terminator when the text fills it.
  std::copy_n(narrow.data(), std::min(narrow.size(), fieldBytes), out);
}

}  // namespace

int32_t parseStreamUrl(std::string_view url, std::string& host, int32_t& port) {
  const size_t slash = url.find('/');
  if (slash == std::string_view::npos) return stream_url::kNoSlash;
  const size_t hostStart = slash + 2;
  if (hostStart > url.size()) return stream_url::kBadHost;
  const size_t colon = url.find(':', hostStart);
  if (colon == std::string_view::npos || colon - hostStart > ms::kHostBytes - 1) return stream_url::kBadHost;
  const size_t portEnd = url.find('/', colon + 1);
  if (portEnd == std::string_view::npos || portEnd - colon - 1 > 10) return stream_url::kBadPort;
  host.assign(url.substr(hostStart, colon - hostStart));
  const std::string digits(url.substr(colon + 1, portEnd - colon - 1));
  const int64_t v = parseDecimal(digits.c_str());
  // Ten digits can exceed int32_t: "4294967295" passes the length check and yields port 0, still
  // with kOk.
  port = v == kBadDecimal || v > INT32_MAX ? 0 : static_cast<int32_t>(v);
  return stream_url::kOk;
}

CMediaSession* CMediaSession::getInstance() {
  std::lock_guard lock(instanceMutex());
  CMediaSession*& p = instancePointer();
  if (p == nullptr) p = std::make_unique<CMediaSession>(0).release();
  return p;
}

void CMediaSession::destroyInstance() {
  // Declared outside the locked block, so the destructor, which joins threads and disconnects,
  // runs after the instance mutex is released.
  std::unique_ptr<CMediaSession> p;
  {
    std::lock_guard lock(instanceMutex());
    p.reset(std::exchange(instancePointer(), nullptr));
  }
}

CMediaSession::CMediaSession(int32_t handle) : handle_(handle) {}

CMediaSession::~CMediaSession() {
  {
    ScopedLock lock(lock_);
    for (auto& slot : slots_) slot.reset();  // each joins its worker
  }
  (void)cmdDisconnect(handle_);  // kFailed only when it was not connected: nothing to end
}

int32_t CMediaSession::connectService(std::u16string_view address, int32_t port) {
  // The flag stays set until setConnected(false), so repeated calls send nothing and ignore a
  // different address.
  if (connected_.load()) return ms::kOk;
  CmdServerAddress server;
  fillField(server.address, sizeof server.address, address, sizeof server.address - 1);
  server.port = port;
  if (cmdConnect(handle_, &server) != cmd_client::kOk) return ms::kConnectFailed;
  connected_.store(true);
  return ms::kOk;
}

int32_t CMediaSession::openCamera(std::u16string_view cameraId, std::u16string_view deviceAddress, int32_t devicePort,
                                  std::u16string_view userName, std::u16string_view password) {
  CmdCameraParams params;
  params.devtype = ms::kDevType;
  fillField(params.deviceAddress, sizeof params.deviceAddress, deviceAddress, 15);
  // Keeps the low 16 bits: 65616 becomes 80.
  params.devicePort = static_cast<uint16_t>(devicePort);
  fillField(params.userName, sizeof params.userName, userName, 31);
  fillField(params.password, sizeof params.password, password, 31);
  fillField(params.cameraId, sizeof params.cameraId, cameraId, 31);
  if (cmdAddCamera(handle_, &params, &cameraResult_) != cmd_client::kOk) return ms::kAddCameraFailed;
  // Takes at most 259 bytes, stopping at the first zero. A failed addCamera returns earlier and
  // leaves the previous URL in place.
  url_.assign(cameraResult_.url, strnlen(cameraResult_.url, ms::kUrlBytes - 1));
  return ms::kOk;
}

int32_t CMediaSession::registerClient(int32_t clientId) {
  CmdClientParams params;
  std::memcpy(params.clientName, ms::kClientName, std::strlen(ms::kClientName));
  params.clientId = clientId;
  // Tokens run 10, 11, 12 and so on; a failed registration uses one up too.
  params.token = tokenCounter_++;
  params.cameraSessionId = cameraResult_.cameraSessionId;
  token_ = params.token;
  if (cmdAddClient(handle_, &params, &clientSessionId_, -1) != cmd_client::kOk) return ms::kAddClientFailed;
  return ms::kOk;
}

int32_t CMediaSession::setupOnce(const std::string& url, std::string_view query, int32_t localPort, std::string& host) {
  std::string full = url;
  full.append(query);
  int32_t urlPort = 0;
  // A malformed URL is rejected before any request goes out. Only the host is used later, since
  // the RTP port comes from the SETUP reply.
  if (parseStreamUrl(full, host, urlPort) != stream_url::kOk) return ms::kBadUrl;
  RTSPSetupRequest request;
  const size_t keep = std::min(full.size(), sizeof request.url - 1);
  std::memcpy(request.url, full.data(), keep);
  std::memcpy(request.localAddress, "0.0.0.0", 7);
  request.clientRtpPort = localPort;
  request.token = token_;
  request.tcp = 1;
  return rtspSetup(handle_, &request, &setupResult_) == rtsp_session::kOk ? ms::kOk : ms::kSetupFailed;
}

// Both tests are needed: after a teardown and a fresh open the slot is filled again, but its count
// has moved on, say from 3 to 4. The null test also protects the dereference that follows in
// openStream.
bool CMediaSession::stillOpening(int32_t slot, uint64_t generation) const {
  return slots_[slot] != nullptr && generations_[slot] == generation;
}

void CMediaSession::endOrphanedSetup() {
  // The slot this SETUP was for was torn down while it waited: the server's new session
  // has no owner here, so it must not be left running there.
  if (setupResult_.session[0] != '\0') (void)rtspTeardown(handle_, setupResult_.session);
}

int32_t CMediaSession::openStream(int32_t slot, std::string_view query) {
  if (!validSlot(slot)) return ms::kReceiverFailed;
  int32_t localPort = 0;
  uint64_t generation = 0;
  {
    ScopedLock lock(lock_);
    // A receiver left by an earlier open of this slot is reused; one whose worker did not start is
    // dropped, so the next open makes a new one.
    if (!slots_[slot]) slots_[slot] = std::make_unique<CRTPReceiver>();
    if (!slots_[slot]->started()) {
      slots_[slot].reset();
      return ms::kReceiverFailed;
    }
    // Read under the same lock hold that opens the receiver, so a teardown at any later moment
    // changes the count.
    generation = generations_[slot];
    localPort = slots_[slot]->open();
    if (localPort < 0) return ms::kReceiverFailed;
  }
  // The text is "primary|secondary". Without a bar, find gives npos and substr returns the whole
  // text as primary.
  const size_t bar = url_.find('|');
  const std::string primary = url_.substr(0, bar);
  const std::string secondary = bar == std::string::npos ? std::string() : url_.substr(bar + 1);

  std::string host;
  int32_t r = setupOnce(primary, query, localPort, host);
  // A malformed primary ends the open; the secondary is tried only when SETUP itself failed.
  if (r == ms::kBadUrl) return r;
  if (r != ms::kOk) {
    if (secondary.empty()) return ms::kNoSecondaryUrl;
    {
      // Checked before the second SETUP so that none is sent for a slot already torn down.
      ScopedLock lock(lock_);
      if (!stillOpening(slot, generation)) return ms::kEmptySlot;
    }
    r = setupOnce(secondary, query, localPort, host);
    if (r == ms::kBadUrl) return r;
  }

  ScopedLock lock(lock_);
  if (!stillOpening(slot, generation)) {
    if (r == ms::kOk) endOrphanedSetup();
    return ms::kEmptySlot;
  }
  if (r != ms::kOk) return ms::kSetupFailed;
  CRTPReceiver& receiver = *slots_[slot];
  // Stored before the RTP connect, so if that fails a later teardown still finds the text and ends
  // the server's session.
  receiver.setSessionText(setupResult_.session);
  receiver.session().setSelectTimeout(ms::kRtpConnectSeconds, 0);
  const int32_t c = receiver.session().setDistAddress(host.c_str(), setupResult_.serverRtpPort);
  // Undoes the 5-second limit whether or not the connect succeeded, which is why the result is
  // tested afterwards.
  receiver.session().setSelectTimeout(0, 0);
  if (c < 0) return ms::kRtpConnectFailed;
  receiver.setEnabled(true);
  return ms::kOk;
}

int32_t CMediaSession::setPayloadCallback(int32_t slot, RTPPayloadCallback callback, void* user) {
  if (!validSlot(slot)) return ms::kNoReceiver;
  // Held through the call: a teardown on another thread destroys the receiver under it.
  ScopedLock lock(lock_);
  CRTPReceiver* r = slots_[slot].get();
  if (r == nullptr) return ms::kNoReceiver;
  return r->setPayloadCallback(callback, user);
}

int32_t CMediaSession::play(int32_t slot) {
  std::string session;
  {
    ScopedLock lock(lock_);
    if (!validSlot(slot) || !slots_[slot]) return ms::kEmptySlot;
    // Copied so that PLAY can wait without the lock while a teardown destroys the receiver.
    session = slots_[slot]->sessionText();
  }
  if (session.empty()) return ms::kReceiverFailed;
  if (rtspPlay(handle_, session.c_str()) != rtsp_session::kOk) return ms::kNoRtspConnection;
  // Nine digits always fit int32_t: "123456789012" gives 123456789, and "abc" gives 0.
  size_t digits = 0;
  while (digits < session.size() && session[digits] >= '0' && session[digits] <= '9') ++digits;
  const int64_t v = digits == 0 ? 0 : parseDecimal(session.substr(0, std::min<size_t>(digits, 9)).c_str());
  return v == kBadDecimal ? 0 : static_cast<int32_t>(v);
}

int32_t CMediaSession::teardown(int32_t slot) {
  ScopedLock lock(lock_);
  if (!validSlot(slot) || !slots_[slot]) return ms::kNoSecondaryUrl;
  // Sent before the reset because the text lives in the receiver. The result is ignored, so the
  // slot is emptied even when the server cannot be told.
  if (!slots_[slot]->sessionText().empty()) (void)rtspTeardown(handle_, slots_[slot]->sessionText().c_str());
  slots_[slot].reset();
  ++generations_[slot];  // an open still waiting for this slot's SETUP ends when it comes back
  return ms::kOk;
}

// The pair goes to the command client of the handle passed in, not to handle_.
int32_t CMediaSession::setCloseCallback(int32_t handle, CmdCloseCallback callback, void* user) {
  cmdSetCloseCallback(handle, callback, user);
  return ms::kOk;
}

CRTPReceiver* CMediaSession::receiver(int32_t slot) {
  if (!validSlot(slot)) return nullptr;
  // The lock covers only the lookup; the pointer is valid until the slot is torn down.
  ScopedLock lock(lock_);
  return slots_[slot].get();
}

std::string CMediaSession::urlText() { return url_; }

int32_t CMediaSession::token() { return token_; }

}  // namespace rv
