/*
 * Runs a worker that polls the session and passes payloads to the installed callback. The owner
 * calls open to install the sinks, sets the callback, then enables; packets polled before open
 * find no sink. Each round polls under the receiver's lock, then waits outside it if nothing
 * happened.
 */
#include "media/rtp_receiver.h"

#include <span>

#include "media/port_allocator.h"
#include "media/rtp_packet.h"
#include "platform/debug_log.h"
#include "platform/net_socket.h"

namespace rv {

// The session takes its own reference to the lock while the temporary one still lives.
CRTPReceiver::CRTPReceiver()
    : CWorkThread(0),
      session_(std::make_unique<CRTPSession>(kSessionId, CRTPSession::kReceiverReports,
                                             makeRef<CCriticalSectionLock, CLock>().get(),
                                             CRTPSession::Transport::kTcp)) {
  // Started last, since the worker uses the session and the other members at once.
  started_ = start() == work_thread_result::kStarted;
  if (!started_) platform::debugPrint("rtp receiver: no worker thread, the stream cannot be received");
}

CRTPReceiver::~CRTPReceiver() {
  // The worker must end here: the base destructor runs only after the members it uses are gone.
  CRTPReceiver::stop();
  ScopedLock lock(lock_);
  session_.reset();
}

int32_t CRTPReceiver::stop() {
  (void)kill();
  // The worker waits on one or the other, depending on whether the wake-up is valid, so both are
  // set.
  wakeup_.set();
  wake_.set();
  return CWorkThread::stop();
}

void CRTPReceiver::setEnabled(bool on) {
  // Stored before the wake-up, so the woken worker reads the new value.
  enabled_.store(on);
  wakeup_.set();
}

int32_t CRTPReceiver::open() {
  session_->setPacketSink(this);
  session_->setReportSink(this);
  session_->setSelectTimeout(0, 0);
  session_->setBufferSize(TPSocket::kReceiveBufferKind, kReceiveBufferBytes);
  if (session_->transport() == CRTPSession::Transport::kTcp) return kOk;
  // One full turn of the allocator at most, so each port is tried once before giving up, unless
  // other callers draw ports meanwhile.
  for (int32_t i = 0; i < kRtpPortCount; ++i) {
    const int32_t port = allocateRtpPort();
    if (session_->setLocalAddress("0.0.0.0", port) >= 0) {
      session_->setLocalBindAddress("0.0.0.0", port);
      return port;
    }
  }
  return kFailed;
}

int32_t CRTPReceiver::setPayloadCallback(RTPPayloadCallback callback, void* user) {
  ScopedLock lock(callbackSection_);
  callback_ = callback;
  user_ = user;
  return kCallbackSet;
}

void CRTPReceiver::setSessionText(const char* text) {
  sessionText_ = text != nullptr ? text : "";
  if (sessionText_.size() > kSessionTextBytes - 1) sessionText_.resize(kSessionTextBytes - 1);
}

int32_t CRTPReceiver::onRTPPacket(int32_t, int32_t, RTPPacket* packet) {
  const auto payload = packet->payload();
  ++packets_;
  payloadBytes_ += payload.size();
  // Held through the call, which is what makes setPayloadCallback wait for a running callback. An
  // empty payload is still passed on, as a null pointer with length 0.
  ScopedLock lock(callbackSection_);
  if (callback_ != nullptr) callback_(payload.data(), static_cast<int32_t>(payload.size()), user_);
  return 0;
}

int32_t CRTPReceiver::onConnectionClosed(int32_t, int32_t) {
  closed_.store(true);
  return 0;
}

int32_t CRTPReceiver::threadBody() {
  // Stays true when disabled, so that such a round waits instead of spinning.
  bool idle = true;
  {
    ScopedLock lock(lock_);
    if (session_ && enabled_.load()) idle = session_->pollOnce() == CRTPSession::kIdle;
  }
  // The idle wait happens outside the lock, on the session's sockets while enabled; a stop
  // or a change of enabled cuts it short.
  if (idle && !stopRequested()) {
    if (!wakeup_.valid()) {
      (void)wake_.wait(kIdleSleepMs);
    } else if (enabled_.load() && session_) {
      (void)session_->waitForWork(wakeup_.fd(), kIdleWaitMs);
      wakeup_.clear();
    } else {
      // Not receiving: nothing but setEnabled or the stop (both set the wake-up) can end it.
      platform::NetPollEntry wake{wakeup_.fd(), true, false};
      (void)platform::netPollForever(std::span(&wake, 1));
      // A signal that comes just before this is not missed: its state was stored first, and the
      // next round reads it.
      wakeup_.clear();
    }
  }
  return 0;
}

}  // namespace rv
