/*
 * Passes the calls of the session port on to the process-wide media session, widening strings
 * where that session takes wide text. The close report alone takes a detour: the session calls a
 * static function with this object as its user pointer, and that function calls the stored
 * callback.
 */
#include "app/live_media_session.h"

#include "foundation/str_conv.h"
#include "media/cmd_client.h"
#include "media/media_session.h"

namespace rv {

CLiveMediaSession::CLiveMediaSession() : session_(CMediaSession::getInstance()) {}

CLiveMediaSession::~CLiveMediaSession() {
  // No close report may reach this object once it is gone.
  if (session_) (void)session_->setCloseCallback(session_->handle(), nullptr, nullptr);
  // Comes last, because the handle used above is read from the instance this call ends.
  CMediaSession::destroyInstance();
}

int32_t CLiveMediaSession::connectService(const std::string& address, uint16_t port) {
  return session_->connectService(toWideString(address), port);
}

void CLiveMediaSession::setCloseCallback(MediaCloseCallback callback, void* user) {
  // Clearing first waits for a report in progress, so the pair below never changes under
  // the command channel's thread.
  (void)session_->setCloseCallback(session_->handle(), nullptr, nullptr);
  // Both values are stored before the registration below, so even the first report finds them.
  close_ = callback;
  closeUser_ = user;
  (void)session_->setCloseCallback(session_->handle(), &CLiveMediaSession::onClosed, this);
}

int32_t CLiveMediaSession::onClosed(int32_t /*handle*/, void* self) {
  auto* me = static_cast<CLiveMediaSession*>(self);
  // With a null callback set, onClosed stays registered and the report is dropped here. The
  // receiver gets null as its first argument, not the handle.
  if (me != nullptr && me->close_) me->close_(nullptr, me->closeUser_);
  return 0;
}

bool CLiveMediaSession::isConnected() const { return session_->connected(); }

void CLiveMediaSession::markDisconnected() { session_->setConnected(false); }

int32_t CLiveMediaSession::openCamera(const std::string& channelKey, const std::string& deviceAddress,
                                      uint16_t devicePort, const std::string& userName, const std::string& password) {
  return session_->openCamera(toWideString(channelKey), toWideString(deviceAddress), devicePort, toWideString(userName),
                              toWideString(password));
}

int32_t CLiveMediaSession::registerClient(int32_t clientId) { return session_->registerClient(clientId); }

int32_t CLiveMediaSession::openStream(int32_t slot, const std::string& query) {
  return session_->openStream(slot, query);
}

// The session's result is dropped, so a caller cannot learn of a refusal here.
void CLiveMediaSession::setPayloadCallback(int32_t slot, MediaPayloadCallback callback, void* user) {
  (void)session_->setPayloadCallback(slot, callback, user);
}

int32_t CLiveMediaSession::play(int32_t slot) { return session_->play(slot); }

int32_t CLiveMediaSession::teardown(int32_t slot) { return session_->teardown(slot); }

}  // namespace rv
