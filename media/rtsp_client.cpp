/*
 * Exchanges RTSP messages with a server over one TCP client socket. Received bytes go from onData
 * into framer_, which builds messages with makeRtspMessage and calls back; onMessage wraps each in
 * a holder and passes responses straight to the owner and requests through dispatchRequest, by
 * method. In the other direction sendPDU writes a message out and keeps its holder in sent_ under
 * the sequence number the socket gave, until onSendDone or onSendFailed lets it go. sentLock_
 * guards that map alone.
 */
#include "media/rtsp_client.h"

#include "foundation/lock.h"
#include "media/rtsp_client_owner.h"
#include "media/rtsp_pdu_holder.h"
#include "platform/debug_log.h"

namespace rv {

namespace {

std::unique_ptr<CPDU> makeRtspMessage(const char* bytes, int32_t length, int32_t& consumed) {
  // The whole body is required: a message is handed on complete or not at all.
  return createPDU(bytes, length, consumed, true);
}

}  // namespace

CRTSPClient::CRTSPClient(CRTSPClientOwner* owner, int32_t userId)
    : owner_(owner), userId_(userId), framer_(userId, 0, this, makeRtspMessage) {
  // The socket gets a real lock of its own, because sendPDU may be called while another thread is
  // polling.
  tcp_ = std::make_unique<TPTCPClient>(userId, this, makeRef<CCriticalSectionLock, CLock>().get());
}

CRTSPClient::~CRTSPClient() {
  // The socket goes first: it reports to this object, and its callbacks use sent_ and framer_.
  tcp_.reset();
  std::lock_guard lock(sentLock_);
  sent_.clear();
}

int32_t CRTSPClient::connect(const char* host, uint16_t port) { return tcp_->connect(host, port); }
int32_t CRTSPClient::close() { return tcp_->close(); }
int32_t CRTSPClient::poll() { return tcp_->poll(); }
int32_t CRTSPClient::waitForWork(int32_t wakeFd, int32_t maxMs) { return tcp_->waitForWork(wakeFd, maxMs); }
int32_t CRTSPClient::setSelectTimeout(int32_t seconds, int32_t microseconds) {
  return tcp_->setSelectTimeout(seconds, microseconds);
}

size_t CRTSPClient::rememberedCount() {
  std::lock_guard lock(sentLock_);
  return sent_.size();
}

int32_t CRTSPClient::sendPDU(int32_t connection, CPDUHolder* holder) {
  if (holder == nullptr) return rtsp_client::kNullHolder;
  CPDU* message = holder->message();
  if (message == nullptr) return rtsp_client::kNoMessage;
  // The message is written into its own output buffer, which the view below only points at, so it
  // must stay unchanged until send has returned.
  if (message->serialize() == nullptr) {
    platform::debugPrint("rtsp request could not be written\n");
    return rtsp_client::kNoMessage;
  }
  const std::string_view bytes = message->output();
  // The socket copies the bytes; the holder is remembered so the message lives as long as
  // its send is under way. Sending first and remembering after keeps the socket's lock and
  // sentLock_ apart (the poll thread takes them in the other order); a completion that
  // comes in between is made good by the walk in onSendDone.
  const int32_t sequence =
      tcp_->send(connection, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
  // A refused send is not remembered; its negative code goes to the caller, who still has the
  // holder.
  if (sequence < 0) return sequence;
  std::lock_guard lock(sentLock_);
  // A 16-bit sequence that came round again replaces the entry whose report was long lost.
  sent_[sequence] = RefPtr<CPDUHolder>(holder);
  return sequence;
}

int32_t CRTSPClient::onSendDone(int32_t, int32_t, int32_t sequence, int32_t bytes) {
  if (bytes > 0) return 0;  // partly written: the message stays remembered
  std::lock_guard lock(sentLock_);
  auto found = sent_.find(sequence);
  // The report can arrive before sendPDU has stored the entry. If 7 is reported that early, its
  // entry is stored afterwards and stays until the report for a later number, such as 8, sweeps it
  // out below.
  if (found == sent_.end()) return 0;
  for (auto it = sent_.begin(); it != found;) {
    // Lower numbers within kSentWindow are taken as finished too, their reports having been
    // missed. Numbers further below are kept, as they may be newer sends made after the count
    // wrapped: 2 can be waiting while 65530 is reported. Erasing from a map leaves found valid.
    if (it->first >= sequence - rtsp_client::kSentWindow) {
      it = sent_.erase(it);
    } else {
      ++it;
    }
  }
  sent_.erase(found);
  return 0;
}

int32_t CRTSPClient::onSendFailed(int32_t, int32_t, int32_t sequence, int32_t) {
  std::lock_guard lock(sentLock_);
  // Only the failed request is released; earlier ones wait for their own report or for the sweep
  // in onSendDone.
  sent_.erase(sequence);
  return 0;
}

int32_t CRTSPClient::onData(int32_t, int32_t, const uint8_t* data, int32_t length) {
  if (data == nullptr || length <= 0) return 0;
  framer_.feed(reinterpret_cast<const char*>(data), length);
  return 0;
}

int32_t CRTSPClient::onClose(int32_t userId, int32_t connection) {
  // Half a message from the closed connection must not be joined to the first bytes of the next
  // one. The framer is emptied before the owner is told, since the owner may connect again from
  // its callback.
  framer_.reset();
  return owner_ ? owner_->onClose(userId, connection) : 0;
}

int32_t CRTSPClient::onConnect(int32_t userId, int32_t connection, const char*, uint16_t) {
  return owner_ ? owner_->onConnect(userId, connection) : 0;
}

void CRTSPClient::onMessage(int32_t, int32_t, CPDU* message) {
  const bool isResponse = message->getKind() == static_cast<int32_t>(PDUKind::kResponse);
  // This reference ends with the method, so an owner that needs the message after its callback
  // must take one of its own.
  const RefPtr<CPDUHolder> holder =
      makeRef<CPDUHolder>(isResponse ? CPDUHolder::Form::kResponse : CPDUHolder::Form::kRequest, message);
  if (!holder) return;
  if (owner_ != nullptr) {
    if (isResponse) {
      owner_->onResponse(userId_, 0, holder.get());
    } else {
      dispatchRequest(holder.get());
    }
  }
}

// Messages with a body take the same path as those without; the separate view of the body is not
// passed on.
void CRTSPClient::onMessageWithBody(int32_t user1, int32_t user2, CPDU* message, std::span<const uint8_t>) {
  onMessage(user1, user2, message);
}

// Framing errors are only logged; the owner is not told and the connection stays open. For
// kNoMessage the bytes remain in the framer, and the log gives their number.
void CRTSPClient::onError(int32_t, int32_t, int32_t code) {
  if (code == framer_error::kOverflow) {
    platform::debugPrint("warning: drop rtsp data, due to length-exceed. \n");
    platform::debugPrint("wtf: pdu buffer exceed ! debuging ??\n");
  } else if (code == framer_error::kNoMessage) {
    platform::debugPrint("CRTSPClient::onData() receive a bad http packet! buffer it. [%d bytes]\n",
                         framer_.buffered());
  } else {
    platform::debugPrint("warning: drop rtsp data, message too large\n");
  }
}

// The owner is used unchecked here, so the caller must have tested owner_, as onMessage does.
void CRTSPClient::dispatchRequest(CPDUHolder* holder) {
  const int32_t u = userId_;
  switch (holder->message()->method()) {
    case PDUMethod::kOptions:
      owner_->onOptionsRequest(u, 0, holder);
      break;
    case PDUMethod::kDescribe:
      owner_->onDescribeRequest(u, 0, holder);
      break;
    case PDUMethod::kAnnounce:
      owner_->onAnnounceRequest(u, 0, holder);
      break;
    case PDUMethod::kSetup:
      owner_->onSetupRequest(u, 0, holder);
      break;
    case PDUMethod::kPlay:
      owner_->onPlayRequest(u, 0, holder);
      break;
    case PDUMethod::kPause:
      owner_->onPauseRequest(u, 0, holder);
      break;
    case PDUMethod::kTeardown:
      owner_->onTeardownRequest(u, 0, holder);
      break;
    case PDUMethod::kGetParameter:
      owner_->onGetParameterRequest(u, 0, holder);
      break;
    case PDUMethod::kSetParameter:
      owner_->onSetParameterRequest(u, 0, holder);
      break;
    case PDUMethod::kRecord:
      owner_->onRecordRequest(u, 0, holder);
      break;
    default:
      break;  // REDIRECT and the rest are dropped
  }
}

}  // namespace rv
