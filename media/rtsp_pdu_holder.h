#pragma once
// One reference to one RTSP message, shared between the connection's record of sent
// messages, a waiting request and the code that built or received it.

#include "foundation/pdu.h"
#include "foundation/ref_object.h"

namespace rv {

class CPDUHolder final : public CRefObject {
 public:
  enum class Form { kRequest, kResponse };

  // Takes message (or, when null, a new empty message of the form) and marks it RTSP.
  CPDUHolder(Form form, CPDU* message);
  CPDUHolder(const CPDUHolder&) = delete;
  CPDUHolder& operator=(const CPDUHolder&) = delete;

  // Null only when no message could be made.
  CPDU* message() const { return message_.get(); }
  CPDURequest* request() const;
  CPDUResponse* response() const;

 private:
  RefPtr<CPDU> message_;
};

}  // namespace rv
