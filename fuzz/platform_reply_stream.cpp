// The login-protocol reply stream as the client's receive thread sees it: the input's first
// bytes choose the chunk sizes, the rest is the stream. The sink checks what a dispatched
// reply must satisfy and decodes the records the client would store.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/debug_log.h"
#include "platform_client/channel_record.h"
#include "platform_client/device_record.h"
#include "platform_client/platform_pdu.h"
#include "platform_client/platform_pdu_parser.h"
#include "platform_client/platform_reply_framer.h"
#include "platform_client/service_address.h"

namespace {

class CheckingSink : public rv::IPlatformSink {
 public:
  void onResult(int32_t command, int32_t) override {
    if (command != 3 && command != 4) std::abort();
  }
  void onData(int32_t command, std::span<const uint8_t> body) override {
    if (body.size() > rv::kPduMaxLength - rv::kPduTrailerBytes) std::abort();
    volatile size_t sink = 0;
    if (command == 1 && body.size() % rv::DeviceRecord::kBytes == 0) {
      for (size_t at = 0; at < body.size(); at += rv::DeviceRecord::kBytes)
        sink = sink + rv::DeviceRecord::decode(body.subspan(at).first<rv::DeviceRecord::kBytes>()).deviceId.size();
    } else if (command == 2 && body.size() % rv::ChannelRecord::kBytes == 0) {
      for (size_t at = 0; at < body.size(); at += rv::ChannelRecord::kBytes)
        sink = sink + rv::ChannelRecord::decode(body.subspan(at).first<rv::ChannelRecord::kBytes>()).channelName.size();
    } else if (command == 3 && body.size() >= rv::ServiceAddress::kPairBytes) {
      sink = sink + rv::ServiceAddress::decode(body.subspan<72, 8>()).addressText().size();
    } else if (command < 1 || command > 3) {
      std::abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    rv::platform::setDebugSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  if (size < 4) return 0;
  // Four chunk sizes 1..256 (cycled) from the first bytes.
  const uint8_t sizes[4] = {data[0], data[1], data[2], data[3]};
  std::span<const uint8_t> stream(data + 4, size - 4);
  CheckingSink sink;
  rv::CPlatformPduParser parser(&sink);
  rv::CPlatformReplyFramer framer(parser);
  for (size_t i = 0; !stream.empty(); ++i) {
    const size_t n = std::min<size_t>(stream.size(), size_t{sizes[i % 4]} * 64 + 1);
    if (framer.feed(stream.first(n)) == rv::CPlatformReplyFramer::FeedResult::kFramingLost && framer.held() != 0)
      std::abort();
    if (framer.held() >= rv::kPduHeaderBytes + rv::kPduMaxLength) std::abort();
    stream = stream.subspan(n);
  }
  return 0;
}
