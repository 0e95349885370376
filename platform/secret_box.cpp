/*
 * Seals short texts under a key that is read from a file, or made there when no file exists. seal
 * writes a fresh nonce in front of the encrypted bytes and encodes both as base64 behind the
 * prefix; open undoes these steps in reverse and gives up at the first one that fails. The key is
 * held in the object and wiped on destruction and when moved from.
 */
#include "platform/secret_box.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/config_paths.h"
#include "platform/debug_log.h"

namespace rv::platform {

namespace {

constexpr int kBase64Variant = sodium_base64_VARIANT_ORIGINAL;

bool sodiumReady() {
  // The static runs sodium_init once, even with several threads calling; it returns 1 when the
  // library was already initialised, hence the test for >= 0.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool readKey(const std::string& path, std::array<uint8_t, SecretBox::kKeyBytes>& key) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path. The checks below use fstat on
  // the open descriptor, so they describe the very file that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(key.size());
  // Any permission bit for group or others refuses the key: 0600 passes, 0640 does not.
  if (ok && (st.st_mode & 077) != 0) {
    // Someone else could read it: the secrets under it are no longer private.
    debugPrint("secret key %s is readable by others (mode %o); not used", path.c_str(),
               static_cast<unsigned>(st.st_mode & 0777));
    ok = false;
  }
  if (ok) ok = ::read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  ::close(fd);
  return ok;
}

bool writeNewKey(const std::string& path, std::array<uint8_t, SecretBox::kKeyBytes>& key) {
  makeDirectories(parentDirectory(path));
  randombytes_buf(key.data(), key.size());
  // O_EXCL makes this fail when a file has appeared at the path since openKeyFile looked, so an
  // existing key is not overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // A partly written key would be refused by its size at each later start and block the making of
  // a new one, so it is removed.
  if (!ok) ::unlink(path.c_str());
  return ok;
}

}  // namespace

std::optional<SecretBox> SecretBox::openKeyFile(const std::string& keyPath) {
  if (!sodiumReady() || keyPath.empty()) return std::nullopt;
  SecretBox box;
  if (readKey(keyPath, box.key_)) return box;
  struct stat st {};
  // lstat looks at the link itself, so a symbolic link with no target also counts as existing.
  if (::lstat(keyPath.c_str(), &st) == 0) {
    // A key file that exists but cannot be used is kept: replacing it would lose every
    // secret sealed under it.
    debugPrint("secret key %s cannot be used", keyPath.c_str());
    return std::nullopt;
  }
  if (!writeNewKey(keyPath, box.key_)) {
    debugPrint("secret key %s cannot be made", keyPath.c_str());
    return std::nullopt;
  }
  return box;
}

SecretBox SecretBox::withKey(const std::array<uint8_t, kKeyBytes>& key) {
  sodiumReady();
  SecretBox box;
  box.key_ = key;
  return box;
}

SecretBox::~SecretBox() { sodium_memzero(key_.data(), key_.size()); }

// An array's move is a copy, so the source has to be wiped explicitly or the key would stay in two
// places.
SecretBox::SecretBox(SecretBox&& other) noexcept : key_(other.key_) {
  sodium_memzero(other.key_.data(), other.key_.size());
}

SecretBox& SecretBox::operator=(SecretBox&& other) noexcept {
  if (this != &other) {
    key_ = other.key_;
    sodium_memzero(other.key_.data(), other.key_.size());
  }
  return *this;
}

std::string SecretBox::seal(std::string_view secret) const {
  // The layout is nonce (24), then tag (16) and ciphertext as long as the secret: 8 bytes of
  // secret make 48 here, 64 base64 characters, and 69 with the prefix.
  std::vector<uint8_t> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size());
  uint8_t* nonce = sealed.data();
  // A nonce must not repeat under one key; a random one of this length makes that negligible
  // without keeping a counter. Sealing the same secret twice therefore gives different texts.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  static const uint8_t kNothing = 0;  // an empty view may carry no pointer at all
  const auto* message = secret.empty() ? &kNothing : reinterpret_cast<const uint8_t*>(secret.data());
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES, message, secret.size(), nonce, key_.data());
  std::string text(sodium_base64_encoded_len(sealed.size(), kBase64Variant), '\0');
  sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), kBase64Variant);
  text.resize(text.size() - 1);  // the encoder's terminator
  return std::string(kPrefix) + text;
}

std::optional<std::string> SecretBox::open(std::string_view text) const {
  if (!isProtected(text) || text.size() > kMaxProtectedChars) return std::nullopt;
  const std::string_view encoded = text.substr(kPrefix.size());
  if (encoded.empty()) return std::nullopt;
  // Base64 decodes to fewer bytes than it has characters, so the encoded length is room enough;
  // length receives the real count.
  std::vector<uint8_t> sealed(encoded.size());
  size_t length = 0;
  // With no ignore list and no end pointer, a stray character, even a space or a newline, fails
  // the whole decode.
  if (sodium_base642bin(sealed.data(), sealed.size(), encoded.data(), encoded.size(), nullptr, &length, nullptr,
                        kBase64Variant) != 0)
    return std::nullopt;
  // Keeps the subtractions below from wrapping. Exactly 40 bytes is a sealed empty secret.
  if (length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  const uint8_t* nonce = sealed.data();
  const uint8_t* box = sealed.data() + crypto_secretbox_NONCEBYTES;
  const size_t boxLength = length - crypto_secretbox_NONCEBYTES;
  std::string secret(boxLength - crypto_secretbox_MACBYTES, '\0');
  // The tag is checked before anything is decrypted, so a wrong key or a changed byte ends here.
  if (crypto_secretbox_open_easy(reinterpret_cast<uint8_t*>(secret.data()), box, boxLength, nonce, key_.data()) != 0)
    return std::nullopt;
  return secret;
}

// An empty result means no configuration directory is known; openKeyFile turns it into nullopt.
std::string defaultSecretKeyPath() {
  const std::string dir = configDirectory();
  return dir.empty() ? std::string() : dir + "/secret.key";
}

}  // namespace rv::platform
