// The RTSP connection's receive path over arbitrary bytes in arbitrary chunks (the first
// byte seeds the chunk sizes): framing, dispatch by kind and method, the channel session's
// response handling, and the reading of the Transport's server_port and of URLs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/rtsp_client.h"
#include "media/rtsp_client_owner.h"
#include "media/rtsp_pdu_holder.h"
#include "media/rtsp_session.h"

namespace {

class Owner final : public rv::CRTSPClientOwner {
 public:
  int32_t onConnect(int32_t, int32_t) override { return 0; }
  int32_t onClose(int32_t, int32_t) override { return 0; }
  int32_t onResponse(int32_t user, int32_t connection, rv::CPDUHolder* holder) override {
    rv::RTSPSetupResult result;
    (void)rv::readServerPorts(holder->message()->header(rv::PDUHeader::kTransport), result);
    rv::RTSPUrl url;
    (void)rv::parseRtspUrl(holder->message()->header(rv::PDUHeader::kContentBase), url);
    return session.onResponse(user, connection, holder);
  }
  int32_t onOptionsRequest(int32_t, int32_t, rv::CPDUHolder* holder) override {
    rv::RTSPUrl url;
    (void)rv::parseRtspUrl(holder->message()->requestUri(), url);
    return 0;
  }
  rv::CRTSPSession session;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Owner owner;
  auto* client = new rv::CRTSPClient(&owner, 0);
  uint32_t seed = data[0];
  size_t at = 1;
  while (at < size) {
    seed = seed * 1103515245u + 12345u;
    size_t chunk = 1 + (seed >> 16) % 512;
    if (chunk > size - at) chunk = size - at;
    client->onData(0, 0, data + at, static_cast<int32_t>(chunk));
    at += chunk;
  }
  delete client;
  return 0;
}
