/*
 * Converts between the XML file and a map of servers keyed by address. load and save mirror each
 * other: texts pass between the system code page and UTF-16, and passwords go through
 * revealPassword on the way in and protectPassword on the way out. A clear password read from a
 * file is therefore sealed at the next save, provided there is a box. remember changes only the
 * map, so save must follow for the change to last.
 */
#include "app/server_config.h"

#include <tinyxml.h>

#include <cstdio>

#include "foundation/str_conv.h"
#include "foundation/text_util.h"
#include "platform/config_paths.h"
#include "platform/debug_log.h"

namespace rv {

namespace {

// An absent element and one without text both give an empty string, so the callers need no null
// checks.
std::string childText(const TiXmlElement* parent, const char* name) {
  const TiXmlElement* child = parent->FirstChildElement(name);
  if (!child || !child->GetText()) return {};
  return child->GetText();
}

// The 64-bit value is checked before it is narrowed: 2147483648 gives 0 here, where a bare cast
// would turn it negative.
int32_t childNumber(const TiXmlElement* parent, const char* name) {
  const std::string text = childText(parent, name);
  const int64_t value = parseDecimal(text.c_str());
  if (value == kBadDecimal || value > INT32_MAX) return 0;
  return static_cast<int32_t>(value);
}

void addChild(TiXmlElement& parent, const char* name, const std::string& text) {
  TiXmlElement child(name);
  child.InsertEndChild(TiXmlText(text));
  parent.InsertEndChild(child);
}

// A file that cannot be opened counts as not too large; LoadFile then meets the same problem and
// makes load return false.
bool fileTooLarge(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  return size > CServerConfig::kMaxFileBytes;
}

}  // namespace

bool CServerConfig::load(const std::string& path) {
  // Cleared before the first check, so a failed load leaves an empty map and not the earlier
  // servers.
  servers_.clear();
  if (fileTooLarge(path)) {
    platform::debugPrint("config: %s is larger than %ld bytes; not read", path.c_str(), kMaxFileBytes);
    return false;
  }
  TiXmlDocument doc;
  // The texts are GBK, which TinyXML must pass through untouched.
  if (!doc.LoadFile(path.c_str(), TIXML_ENCODING_LEGACY)) return false;
  const TiXmlElement* root = doc.FirstChildElement();
  if (!root) return true;
  for (const TiXmlElement* info = root->FirstChildElement("INFO"); info; info = info->NextSiblingElement("INFO")) {
    ServerEntry entry;
    entry.address = toWideString(childText(info, "ip"));
    entry.userName = toWideString(childText(info, "username"));
    entry.password = revealPassword(childText(info, "password"));
    entry.port = childNumber(info, "port");
    entry.logined = childNumber(info, "logined");
    // emplace takes both arguments by reference, and the pair builds its key first, so the address
    // is copied before the entry is moved from.
    servers_.emplace(entry.address, std::move(entry));  // a repeated address keeps the first
  }
  return true;
}

bool CServerConfig::save(const std::string& path) const {
  TiXmlDocument doc;
  TiXmlElement root("Server");
  for (const auto& [address, entry] : servers_) {
    TiXmlElement info("INFO");
    addChild(info, "ip", toAnsiString(entry.address));
    addChild(info, "port", std::to_string(entry.port));
    addChild(info, "username", toAnsiString(entry.userName));
    addChild(info, "password", protectPassword(entry.password));
    addChild(info, "logined", std::to_string(entry.logined));
    root.InsertEndChild(info);
  }
  doc.InsertEndChild(root);

  platform::makeDirectories(platform::parentDirectory(path));
  // Written beside the file and renamed over it, so a failed write never leaves half a file
  // in place of the remembered servers.
  const std::string temporary = path + ".new";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) return false;
  bool ok = doc.SaveFile(f);
  // The call stands left of && so that it runs even after a failed write; the same order below
  // makes sure the file is closed.
  ok = platform::syncToDisk(f) && ok;
  ok = (std::fclose(f) == 0) && ok;
  if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

void CServerConfig::remember(const std::u16string& address, const std::u16string& userName,
                             const std::u16string& password, int32_t port) {
  // All marks are cleared before the one is set, so at most one entry carries 1, also when the
  // address is new and operator[] creates its entry.
  for (auto& [key, entry] : servers_) entry.logined = 0;
  ServerEntry& entry = servers_[address];
  entry.address = address;
  entry.userName = userName;
  entry.password = password;
  entry.port = port;
  entry.logined = 1;
}

std::u16string CServerConfig::revealPassword(const std::string& stored) const {
  if (!platform::SecretBox::isProtected(stored)) return toWideString(stored);
  if (!box_) return {};
  const std::optional<std::string> clear = box_->open(stored);
  if (!clear) {
    platform::debugPrint("config: a remembered password cannot be opened with this key; it is left empty");
    return {};
  }
  return toWideString(*clear);
}

// Without a box the password is dropped, not written in the clear.
std::string CServerConfig::protectPassword(const std::u16string& password) const {
  if (!box_ || password.empty()) return {};
  return box_->seal(toAnsiString(password));
}

}  // namespace rv
