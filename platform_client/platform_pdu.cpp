/*
 * Builds the requests and reads the common parts of replies. The public builders all go through
 * buildPdu, which lays down header, body and trailer in the caller's buffer, so size checking
 * lives in one place. The readers work on a view of one message and keep no state.
 */
#include "platform_client/platform_pdu.h"

#include <algorithm>
#include <cstring>

#include "foundation/byte_reader.h"
#include "platform/secure_wipe.h"

namespace rv {
namespace {

constexpr uint8_t kTrailer[kPduTrailerBytes] = {0x00, 0x23, 0x23};

// Header {0, command, 0, 0, 0}, body, trailer; 0 when it does not fit.
size_t buildPdu(std::span<uint8_t> out, PlatformCommand command, std::span<const uint8_t> body) {
  const size_t total = kPduEmptyBytes + body.size();
  // Checked before any write. With a 128-byte buffer, a 105-byte body gives exactly 128 and fits;
  // 106 gives 129 and returns 0.
  if (out.size() < total) return 0;
  // Zeroing the whole header also sets the result and length words, which requests leave at 0.
  std::fill(out.begin(), out.begin() + kPduHeaderBytes, uint8_t{0});
  writeLe32(out, kPduCommandOffset, static_cast<uint32_t>(command));
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!body.empty()) std::memcpy(out.data() + kPduHeaderBytes, body.data(), body.size());
  std::memcpy(out.data() + kPduHeaderBytes + body.size(), kTrailer, kPduTrailerBytes);
  return total;
}

void putLoginField(uint8_t* field, const char* text) {
  std::memset(field, 0, kLoginFieldBytes);
  // A fixed-width field: no terminator when the text fills it.
  std::copy_n(text, std::min(std::strlen(text), kLoginFieldBytes), field);
}

}  // namespace

PlatformPduHeader readPduHeader(std::span<const uint8_t> message) {
  PlatformPduHeader h;
  h.command = static_cast<int32_t>(le32(message, kPduCommandOffset));
  h.result = static_cast<int32_t>(le32(message, kPduResultOffset));
  h.length = le32(message, kPduLengthOffset);
  return h;
}

bool checkPduTrailer(std::span<const uint8_t> message) {
  // Keeps the subtraction below from reaching in front of the message or into its header.
  if (message.size() <= kPduEmptyBytes - 1) return false;
  return std::memcmp(message.data() + message.size() - kPduTrailerBytes, kTrailer, kPduTrailerBytes) == 0;
}

// A field without a zero byte yields its full width.
std::string readFieldText(std::span<const uint8_t> field) {
  const auto end = std::find(field.begin(), field.end(), uint8_t{0});
  return std::string(field.begin(), end);
}

size_t buildHeartbeatPdu(std::span<uint8_t> out) { return buildPdu(out, PlatformCommand::kHeartbeat, {}); }

size_t buildDeviceListPdu(std::span<uint8_t> out) { return buildPdu(out, PlatformCommand::kDeviceList, {}); }

size_t buildChannelsPdu(std::span<uint8_t> out, std::string_view deviceId) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(deviceId.data());
  return buildPdu(out, PlatformCommand::kChannels, std::span<const uint8_t>(bytes, deviceId.size()));
}

size_t buildServiceAddressesPdu(std::span<uint8_t> out) {
  return buildPdu(out, PlatformCommand::kServiceAddresses, {});
}

size_t buildLoginPdu(std::span<uint8_t> out, const char* userName, const char* password) {
  // The size is tested here as well, before the password is copied anywhere.
  if (userName == nullptr || password == nullptr || out.size() < kLoginPduBytes) return 0;
  uint8_t body[2 * kLoginFieldBytes];
  putLoginField(body, userName);
  putLoginField(body + kLoginFieldBytes, password);
  const size_t n = buildPdu(out, PlatformCommand::kLogin, body);
  platform::secureWipe(body, sizeof body);  // the password does not linger on the stack
  return n;
}

}  // namespace rv
