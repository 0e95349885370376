#pragma once
// Keeps short secrets (remembered passwords) in a protected text form: libsodium's
// secretbox (XSalsa20-Poly1305) under a per-user key, written as
//   "sbx1:" base64(nonce(24) | sealed bytes)
// The key lives in a file of its own, mode 0600, made on first use. A text without the
// prefix is not protected; one with the prefix that does not open (another key, damaged)
// gives nothing, never the stored bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rv::platform {

class SecretBox {
 public:
  static constexpr std::string_view kPrefix = "sbx1:";
  static constexpr size_t kKeyBytes = 32;
  // Upper bound of a protected text this class opens; longer texts are refused unread.
  static constexpr size_t kMaxProtectedChars = 4096;

  // Loads the key from `keyPath`, or makes a new one there (its directory created 0700).
  // nullopt when neither works (the caller then keeps no secrets).
  static std::optional<SecretBox> openKeyFile(const std::string& keyPath);
  // A box with a key in memory only (tests).
  static SecretBox withKey(const std::array<uint8_t, kKeyBytes>& key);

  static bool isProtected(std::string_view text) { return text.substr(0, kPrefix.size()) == kPrefix; }

  std::string seal(std::string_view secret) const;
  // The secret, or nullopt when the text is not a protected form this key opens.
  std::optional<std::string> open(std::string_view text) const;

  ~SecretBox();
  SecretBox(SecretBox&& other) noexcept;
  SecretBox& operator=(SecretBox&& other) noexcept;
  SecretBox(const SecretBox&) = delete;
  SecretBox& operator=(const SecretBox&) = delete;

 private:
  SecretBox() = default;
  std::array<uint8_t, kKeyBytes> key_{};
};

// The key file beside the configuration file's directory default.
std::string defaultSecretKeyPath();

}  // namespace rv::platform
