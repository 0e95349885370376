#include "media/rtsp_pdu_holder.h"

#include <new>

namespace rv {

CPDUHolder::CPDUHolder(Form form, CPDU* message) : message_(message) {
  if (message_ == nullptr) {
    if (form == Form::kRequest) {
      message_ = new (std::nothrow) CPDURequest();
    } else {
      message_ = new (std::nothrow) CPDUResponse();
    }
  }
  if (message_ != nullptr) {
    message_->AddRef();
    message_->setProtocol(static_cast<int32_t>(PDUProtocol::kRtsp));
  }
}

CPDUHolder::~CPDUHolder() {
  if (message_ != nullptr) message_->Release();
}

CPDURequest* CPDUHolder::request() const {
  return message_ != nullptr && message_->getKind() == static_cast<int32_t>(PDUKind::kRequest)
             ? static_cast<CPDURequest*>(message_)
             : nullptr;
}

CPDUResponse* CPDUHolder::response() const {
  return message_ != nullptr && message_->getKind() == static_cast<int32_t>(PDUKind::kResponse)
             ? static_cast<CPDUResponse*>(message_)
             : nullptr;
}

}  // namespace rv
