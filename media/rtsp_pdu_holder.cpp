/*
 * Shares one RTSP message and hands it out as a request or a response according to the message's
 * own kind, so asking for the other form gives null.
 */
#include "media/rtsp_pdu_holder.h"

namespace rv {

CPDUHolder::CPDUHolder(Form form, CPDU* message) : message_(message) {
  // The form counts only when no message was passed in.
  if (!message_) message_ = form == Form::kRequest ? makeRef<CPDURequest, CPDU>() : makeRef<CPDUResponse, CPDU>();
  if (message_) message_->setProtocol(static_cast<int32_t>(PDUProtocol::kRtsp));
}

CPDURequest* CPDUHolder::request() const {
  return message_ && message_->getKind() == static_cast<int32_t>(PDUKind::kRequest)
             ? static_cast<CPDURequest*>(message_.get())
             : nullptr;
}

CPDUResponse* CPDUHolder::response() const {
  return message_ && message_->getKind() == static_cast<int32_t>(PDUKind::kResponse)
             ? static_cast<CPDUResponse*>(message_.get())
             : nullptr;
}

}  // namespace rv
