#pragma once
// The remembered servers of the login dialog and their XML file:
//   <Server><INFO><ip/><port/><username/><password/><logined/></INFO>...</Server>
// one INFO per server in address order; texts in the system code page; "password" holds
// the protected form (a text that is not protected is read as the clear password).
//
// Threads: the user-interface thread only.

#include <cstdint>
#include <map>
#include <string>

#include "platform/secret_box.h"

namespace rv {

struct ServerEntry {
  std::u16string address;
  std::u16string userName;
  std::u16string password;
  int32_t port = 0;
  int32_t logined = 0;  // 1: the server of the last successful login
};

class CServerConfig {
 public:
  // Address text -> entry, in code-unit order; each address held once.
  using Map = std::map<std::u16string, ServerEntry>;
  // A file larger than this is not a configuration file of ours and is not read.
  static constexpr long kMaxFileBytes = 1 << 20;

  // box null: passwords are not remembered (saved empty), protected ones not opened.
  explicit CServerConfig(const platform::SecretBox* box) : box_(box) {}

  // Replaces the map with the file's servers. A file that is missing, too large or not
  // XML gives no servers; false then.
  bool load(const std::string& path);
  // Writes the map (no XML declaration); the file is replaced whole or not at all.
  bool save(const std::string& path) const;

  // After a successful login: this address becomes the one logged into with these values,
  // every other entry's logined mark is cleared.
  void remember(const std::u16string& address, const std::u16string& userName, const std::u16string& password,
                int32_t port);

  Map& servers() { return servers_; }
  const Map& servers() const { return servers_; }

 private:
  std::u16string revealPassword(const std::string& stored) const;
  std::string protectPassword(const std::u16string& password) const;

  const platform::SecretBox* box_;
  Map servers_;
};

}  // namespace rv
