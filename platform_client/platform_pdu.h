#pragma once
// Wire format of the platform's login protocol. Every message, both ways:
//
//   offset 0  reserved  u32le  0 in requests, not read in replies
//          4  command   u32le  0 heartbeat, 1 device list, 2 channels, 3 service addresses, 4 login
//          8  result    u32le  0 in requests; the result word of replies 3 and 4
//         12  reserved  u32le
//         16  length    u32le  body + trailer (0 in requests, which carry the same trailer)
//         20  body      per command
//   20 + n    trailer   00 23 23  (a zero byte and "##")
//
// Requests: 0, 1 and 3 have no body (23 bytes); 2 carries the device id's bytes without a
// terminator; 4 carries two 64-byte zero-padded fields, user name then password (151 bytes).
// A reply's total size is 20 + its length word.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rv {

enum class PlatformCommand : int32_t {
  kHeartbeat = 0,
  kDeviceList = 1,
  kChannels = 2,
  kServiceAddresses = 3,
  kLogin = 4,
};

inline constexpr size_t kPduHeaderBytes = 20;
inline constexpr size_t kPduTrailerBytes = 3;
inline constexpr size_t kPduEmptyBytes = kPduHeaderBytes + kPduTrailerBytes;
inline constexpr size_t kPduCommandOffset = 4;
inline constexpr size_t kPduResultOffset = 8;
inline constexpr size_t kPduLengthOffset = 16;
// Replies announcing more than this after the header are not the platform's.
inline constexpr uint32_t kPduMaxLength = 0x8000;
inline constexpr size_t kLoginFieldBytes = 64;
inline constexpr size_t kLoginPduBytes = kPduEmptyBytes + 2 * kLoginFieldBytes;
// The sender's buffers: 128 bytes for commands 0 to 3, 256 for the login.
inline constexpr size_t kRequestBufferBytes = 128;
inline constexpr size_t kLoginBufferBytes = 256;
inline constexpr size_t kMaxDeviceIdBytes = kRequestBufferBytes - kPduEmptyBytes;  // 105

struct PlatformPduHeader {
  int32_t command = 0;
  int32_t result = 0;
  uint32_t length = 0;
};

inline void writeLe32(std::span<uint8_t> out, size_t offset, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The header fields of a message of at least kPduHeaderBytes (the caller checks).
PlatformPduHeader readPduHeader(std::span<const uint8_t> message);

// True when the message is longer than 22 bytes and ends with 00 23 23.
bool checkPduTrailer(std::span<const uint8_t> message);

// The text of a fixed-width field: its bytes up to the first zero, never past the field.
std::string readFieldText(std::span<const uint8_t> field);

// Builders write the whole message into out and return its size, or 0 when out is too
// small (or, for the login, a text is missing). Nothing is written on 0.
size_t buildHeartbeatPdu(std::span<uint8_t> out);
size_t buildDeviceListPdu(std::span<uint8_t> out);
size_t buildChannelsPdu(std::span<uint8_t> out, std::string_view deviceId);
size_t buildServiceAddressesPdu(std::span<uint8_t> out);
// Each text cut to 64 bytes and zero-padded; null texts give 0.
size_t buildLoginPdu(std::span<uint8_t> out, const char* userName, const char* password);

}  // namespace rv
