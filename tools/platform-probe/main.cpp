// platform-probe ADDRESS PORT USER: logs into the platform's login service as the client's
// login road does, fetches the service addresses and the device list, then the channels of
// every device, and prints the device catalogue as JSON lines (UTF-8): one "services" line,
// then per device (in tree order) a "device" line followed by its "channel" lines.
// The password is read as one line from standard input, so it never shows in a process
// list. Exit status 0 on success; otherwise the login road's failure text on stderr and 1.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/str_conv.h"
#include "platform_client/device_catalog.h"
#include "platform_client/platform_client.h"
#include "tools/tool_help.h"
#include "tools/tool_json.h"

namespace {

constexpr int kConnectMs = 5000;

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf8(std::u16string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// UTF-8 to UTF-16; malformed input gives an empty text.
std::u16string utf16(std::string_view in) {
  std::u16string out;
  for (size_t i = 0; i < in.size();) {
    const auto b = static_cast<uint8_t>(in[i]);
    const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > in.size()) return {};
    uint32_t c = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const auto cont = static_cast<uint8_t>(in[i + k]);
      if ((cont >> 6) != 2) return {};
      c = (c << 6) | (cont & 0x3F);
    }
    i += n;
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// A text of the system code page as a JSON string.
std::string jsonNarrow(const std::string& narrow) { return rv::tools::jsonString(utf8(rv::toWideString(narrow))); }

int fail(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  return 1;
}

void printServices(rv::CDataStore& store) {
  std::printf(
      "{\"type\":\"services\",\"media\":{\"address\":%s,\"port\":%d},\"control\":{\"address\":%s,\"port\":%d}}\n",
      rv::tools::jsonString(utf8(store.mediaAddress())).c_str(), store.mediaPort(),
      rv::tools::jsonString(utf8(store.controlAddress())).c_str(), store.controlPort());
}

void printDevice(const rv::DeviceEntry& e) {
  // The device's own user name and password stay out of the output.
  std::printf("{\"type\":\"device\",\"id\":%s,\"cameraIdBase\":%s,\"address\":%s,\"port\":%d}\n",
              jsonNarrow(e.record.deviceId).c_str(), jsonNarrow(e.record.cameraIdBase).c_str(),
              jsonNarrow(e.record.deviceAddress).c_str(), e.record.devicePort);
}

void printChannel(const rv::DeviceEntry& e, const rv::ChannelRecord& c) {
  const std::string key = e.record.cameraIdBase + "$" + std::to_string(c.channelNumber);
  const rv::StreamParams& s = c.streamParams;
  std::printf(
      "{\"type\":\"channel\",\"device\":%s,\"number\":%d,\"name\":%s,\"key\":%s,\"stream\":{\"TC_bTCode\":%d,"
      "\"TC_StreamType\":%d,\"TC_ECBitRate\":%d,\"TC_ECWidth\":%d,\"TC_ECHeight\":%d,\"TC_ECFRate\":%d,"
      "\"TC_ECKeyInter\":%d,\"TC_ECQuality\":%d}}\n",
      jsonNarrow(e.record.deviceId).c_str(), c.channelNumber, jsonNarrow(c.channelName).c_str(),
      jsonNarrow(key).c_str(), s.TC_bTCode, s.TC_StreamType, s.TC_ECBitRate, s.TC_ECWidth, s.TC_ECHeight, s.TC_ECFRate,
      s.TC_ECKeyInter, s.TC_ECQuality);
}

int probe(const char* address, int port, const std::string& user, const std::string& password) {
  rv::CPlatformClient* client = rv::CPlatformClient::getInstance();
  if (client == nullptr || client->connect(address, port, kConnectMs) != 0) return fail("连接服务器失败.");
  client->setServer(address, port);
  switch (client->login(user.c_str(), password.c_str())) {
    case rv::CPlatformClient::kTimedOut:
      return fail("连接超时.");
    case rv::CPlatformClient::kLoginUnknownUser:
      return fail("用户名不存在.");
    case rv::CPlatformClient::kLoginWrongPassword:
      return fail("密码错误.");
    case rv::CPlatformClient::kFailed:
      return fail("连接服务器失败.");
    default:
      break;
  }
  if (client->fetchData() < 0) return fail("获取数据失败.");
  printServices(client->store());
  rv::CDeviceCatalog catalog;
  catalog.loadDevices(client->store());
  int status = 0;
  for (auto& [id, entry] : catalog.getMap()) {
    printDevice(entry);
    if ((!client->isConnected() && client->reconnect() != 0) || client->queryChannels(entry.record.deviceId) < 0) {
      std::fprintf(stderr, "获取数据失败！ (%s)\n", utf8(id).c_str());
      status = 1;
      continue;
    }
    (void)catalog.loadChannels(id, client->store());  // id comes from the catalog: always known
    for (const auto& c : entry.channels) printChannel(entry, c);
  }
  std::fflush(stdout);
  return status;
}

void usage(std::FILE* to) {
  std::fprintf(to, "usage: platform-probe ADDRESS PORT USER   (password: one line on standard input)\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> done = rv::tools::commandLineExit(argc, argv, usage, [&] { return argc == 4; }))
    return *done;
  char* end = nullptr;
  const long port = std::strtol(argv[2], &end, 10);
  if (*argv[2] == '\0' || *end != '\0' || port < 1 || port > 65535) {
    std::fprintf(stderr, "platform-probe: bad port %s\n", argv[2]);
    return 2;
  }
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  // Terminal texts are UTF-8; the platform takes the system code page.
  const std::string user = rv::toAnsiString(utf16(argv[3]));
  const std::string pass = rv::toAnsiString(utf16(password));
  if ((user.empty() && *argv[3] != '\0') || (pass.empty() && !password.empty())) {
    std::fprintf(stderr, "platform-probe: user name or password has characters outside the system code page\n");
    return 2;
  }
  const int status = probe(argv[1], static_cast<int>(port), user, pass);
  rv::CPlatformClient::destroyInstance();
  return status;
}
