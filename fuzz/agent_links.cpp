// A platform agent's two links fed arbitrary bytes in arbitrary chunks, alternating between
// the links as the input says. Eight requests of the chain await responses; whatever
// arrives, each is answered at most once, and every attachment handed to the router ends
// with the envelopes that hold it (the sanitizers' leak check sees one that does not).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "modules/module_router.h"
#include "modules/platform_agent.h"

namespace {

using namespace rv;

class ReleasingRouter final : public CModuleRouter {
 public:
  size_t replies = 0;

 protected:
  int32_t onMessage(BusEnvelope& e) override {
    if (e.message.busKind() == BusKind::kReply) ++replies;
    return 0;
  }
};

constexpr int32_t kCodes[] = {bus_code::kConnect,      bus_code::kDmsAddClient, bus_code::kConnectDms,
                              bus_code::kAddDvr,       bus_code::kGrantClient,  bus_code::kPreset,
                              bus_code::kDmsAddClient, bus_code::kConnectDms};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReleasingRouter router;
  CPlatformAgent agent(1, &router);
  int32_t seq = 1;
  for (int32_t code : kCodes) {
    BusEnvelope r;
    r.message.code = code;
    setBusText(r.message.textB, "12$velar$");
    r.destKind = static_cast<int32_t>(ModuleKind::kAgent);
    BusEnvelope placeholder;
    placeholder.message.sequence = seq++;
    placeholder.message.storedKey = agent.storeRequest(r);
    agent.keepPending(placeholder);
  }
  size_t at = 0;
  while (at < size) {
    const uint8_t control = data[at++];
    const int32_t link = (control & 1) != 0 ? CPlatformAgent::kManagementLink : CPlatformAgent::kControlLink;
    size_t n = static_cast<size_t>(control >> 1) + 1;
    if (n > size - at) n = size - at;
    agent.feedLink(link, data + at, static_cast<int32_t>(n));
    at += n;
    while (router.dispatchOne() == 0) {
    }
  }
  if (router.replies > 8) std::abort();
  return 0;
}
