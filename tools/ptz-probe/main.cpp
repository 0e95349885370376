// ptz-probe CONTROL-ADDRESS CONTROL-PORT DEVICE-ID CHANNEL-NUMBER COMMAND...
//
// Connects the control service through the module bus, opens the channel DEVICE-ID$CHANNEL
// for control and sends the commands, printing each step's result code as one JSON line.
// The device's address, port, user name and password come from standard input: either a
// scenario file of the test platform (the device whose "camera_id_base" or "id" is
// DEVICE-ID), or one line "ADDRESS PORT USER PASSWORD [MAKER]" (maker 1 "velar", 2 "kvx").
//
// Commands: up|down|left|right [STEP] (step 3 when left out), zoom-in, zoom-out, focus-in,
// focus-out, iris-open, iris-close, sit X Y Z, preset POINT, wait MS, reopen. A command's
// result is 0 once the platform answered it, else what stopped it. `reopen` runs connect and
// open again as the application does before every button press: the open is sent again only
// when the connect gave another agent than before; its line holds the agent and the open's
// result (the connect's when that failed).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "modules/device_client.h"
#include "tools/tool_help.h"
#include "tools/tool_json.h"

namespace {

using rv::CDeviceClient;

// Runs one control session: the command line names the service and channel, standard input gives
// the device's login, and a single client carries every step. JsonReader turns a scenario file
// into a Json tree, from which deviceFromInput picks the matching device. Main then connects,
// opens the channel and walks the command words in order, each branch consuming its own arguments.
// Connect and open must both give a value of at least 1 before a command runs. Later failures
// appear only in the printed results.
std::u16string fromUtf8(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0;
    size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 && i + 1 < s.size()) {
      // The lead byte gives the high bits and each following byte six more: C3 A9 becomes 3 << 6 |
      // 0x29 = 0xE9.
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      n = 2;
    } else if ((c >> 4) == 14 && i + 2 < s.size()) {
      cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      n = 3;
    } else if ((c >> 3) == 30 && i + 3 < s.size()) {
      cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      n = 4;
    } else {
      // A byte that starts no sequence, or one cut off by the end of the text, becomes U+FFFD. n
      // stays 1, so the loop still advances and decoding resumes at the next byte.
      cp = 0xFFFD;
    }
    if (cp >= 0x10000) {
      // UTF-16 needs a surrogate pair above U+FFFF. U+1F600 leaves 0xF600, whose top ten bits give
      // D83D and whose low ten give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

// Just enough JSON for a scenario file: objects, arrays, strings, numbers, literals.
struct Json {
  // nullptr_t stands first, so a default-made Json is null until the reader fills it.
  std::variant<std::nullptr_t, double, std::string, std::vector<Json>, std::map<std::string, Json>> v;
  // Gives null both for a missing key and for a value that is no object. The pointer leads into
  // this tree and lives no longer than it.
  const Json* get(const std::string& key) const {
    auto* o = std::get_if<std::map<std::string, Json>>(&v);
    if (o == nullptr) return nullptr;
    auto it = o->find(key);
    return it == o->end() ? nullptr : &it->second;
  }
  // Lets a number and a string be compared alike: 34 and "34" both give "34". Fractions are cut
  // off, and null, arrays and objects give an empty text.
  std::string text() const {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* d = std::get_if<double>(&v)) return std::to_string(static_cast<long long>(*d));
    return {};
  }
};

// Recursive descent over a view with one cursor, at_, that only moves forward. The text must
// outlive the reader, and a reader serves for one parse because the cursor is not reset.
class JsonReader {
 public:
  explicit JsonReader(std::string_view s) : s_(s) {}
  bool parse(Json& out) {
    if (!value(out, 0)) return false;
    skip();
    // Anything but white space behind the top value makes the whole text fail.
    return at_ == s_.size();
  }

 private:
  void skip() {
    while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_]))) ++at_;
  }
  bool value(Json& out, int depth) {
    // Each nested array or object adds one level, so this bounds the recursion and with it the
    // stack a deeply nested input can use.
    if (depth > 64) return false;
    skip();
    if (at_ >= s_.size()) return false;
    const char c = s_[at_];
    if (c == '{') {
      std::map<std::string, Json> o;
      ++at_;
      skip();
      // The empty object is settled here because the loop below insists on a key. For the same
      // reason a comma before the closing brace fails.
      if (at_ < s_.size() && s_[at_] == '}') {
        ++at_;
        out.v = std::move(o);
        return true;
      }
      for (;;) {
        skip();
        std::string key;
        if (!string(key)) return false;
        skip();
        if (at_ >= s_.size() || s_[at_++] != ':') return false;
        // The value is parsed straight into its map slot, so a repeated key keeps the last value.
        if (!value(o[key], depth + 1)) return false;
        skip();
        if (at_ >= s_.size()) return false;
        if (s_[at_] == ',') {
          ++at_;
          continue;
        }
        if (s_[at_++] != '}') return false;
        out.v = std::move(o);
        return true;
      }
    }
    if (c == '[') {
      std::vector<Json> a;
      ++at_;
      skip();
      if (at_ < s_.size() && s_[at_] == ']') {
        ++at_;
        out.v = std::move(a);
        return true;
      }
      for (;;) {
        // The element is added first and filled in place; a failed parse drops the whole local
        // array and leaves out untouched.
        a.emplace_back();
        if (!value(a.back(), depth + 1)) return false;
        skip();
        if (at_ >= s_.size()) return false;
        if (s_[at_] == ',') {
          ++at_;
          continue;
        }
        if (s_[at_++] != ']') return false;
        out.v = std::move(a);
        return true;
      }
    }
    if (c == '"') {
      std::string t;
      if (!string(t)) return false;
      out.v = std::move(t);
      return true;
    }
    for (const char* lit : {"true", "false", "null"}) {
      const std::string_view l(lit);
      if (s_.substr(at_, l.size()) == l) {
        at_ += l.size();
        // All three literals are stored as null, so true and false cannot be told apart afterwards
        // and text() gives an empty string for them.
        out.v = nullptr;
        return true;
      }
    }
    const char* begin = s_.data() + at_;
    char* end = nullptr;
    // strtod needs a terminating NUL, which a string_view does not promise, hence the copy. The
    // limit of 64 characters avoids copying the rest of the file for every number.
    const std::string number(begin, std::min<size_t>(s_.size() - at_, 64));
    const double d = std::strtod(number.c_str(), &end);
    // Any character that starts no value ends up here too, such as the bracket after a trailing
    // comma in an array.
    if (end == number.c_str()) return false;
    at_ += static_cast<size_t>(end - number.c_str());
    out.v = d;
    return true;
  }
  // Expects the cursor on the opening quote and leaves it behind the closing one. Text is appended
  // to out, so callers pass an empty string.
  bool string(std::string& out) {
    if (at_ >= s_.size() || s_[at_] != '"') return false;
    ++at_;
    while (at_ < s_.size()) {
      char c = s_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= s_.size()) return false;
      c = s_[at_++];
      if (c == 'u') {
        if (at_ + 4 > s_.size()) return false;
        const uint32_t cp = static_cast<uint32_t>(std::strtoul(std::string(s_.substr(at_, 4)).c_str(), nullptr, 16));
        at_ += 4;
        if (cp < 0x80) {
          out += static_cast<char>(cp);
        } else if (cp < 0x800) {
          out += static_cast<char>(0xC0 | (cp >> 6));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | (cp >> 12));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        }
      } else {
        const std::map<char, char> esc = {{'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'b', '\b'}, {'f', '\f'}};
        auto it = esc.find(c);
        // An escape outside the table stands for its own character, which covers the quote, the
        // backslash and the slash.
        out += it != esc.end() ? it->second : c;
      }
    }
    return false;
  }

  std::string_view s_;
  size_t at_ = 0;
};

struct Device {
  std::string address, user, password;
  int port = 0;
  int maker = 1;
};

// The first non-blank character decides the format: a brace means a scenario file, anything else
// the one-line form. In a scenario the first matching device wins, and its maker stays at the
// default 1.
bool deviceFromInput(const std::string& input, const std::string& deviceId, Device& out) {
  const size_t first = input.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && input[first] == '{') {
    Json scenario;
    if (!JsonReader(input).parse(scenario)) return false;
    const Json* devices = scenario.get("devices");
    auto* list = devices != nullptr ? std::get_if<std::vector<Json>>(&devices->v) : nullptr;
    if (list == nullptr) return false;
    for (const Json& d : *list) {
      const Json* base = d.get("camera_id_base");
      const Json* id = d.get("id");
      if ((base != nullptr && base->text() == deviceId) || (id != nullptr && id->text() == deviceId)) {
        out.address = d.get("address") ? d.get("address")->text() : "127.0.0.1";
        // Going through text() accepts the port as a number or as a quoted string; without one it
        // is 0.
        out.port = d.get("port") ? std::atoi(d.get("port")->text().c_str()) : 0;
        out.user = d.get("user") ? d.get("user")->text() : "";
        out.password = d.get("password") ? d.get("password")->text() : "";
        return true;
      }
    }
    return false;
  }
  std::istringstream line(input);
  line >> out.address >> out.port >> out.user >> out.password;
  // A word that is not a number makes the extraction store 0, so the default has to be put back.
  if (!(line >> out.maker)) out.maker = 1;
  // The password may be absent, but the line form insists on an address and a user.
  return !out.address.empty() && !out.user.empty();
}

// extra goes into the object as it is, so it must be ready-made JSON members starting with a
// comma. endl flushes, so a reader sees each step as it ends.
void printStep(const std::string& step, int32_t result, const std::string& extra = {}) {
  std::cout << "{\"step\": " << rv::tools::jsonString(step) << extra << ", \"result\": " << result << "}" << std::endl;
}

int usage(std::ostream& to = std::cerr) {
  to << "usage: ptz-probe CONTROL-ADDRESS CONTROL-PORT DEVICE-ID CHANNEL-NUMBER COMMAND...\n"
        "  device credentials on standard input: a scenario file, or one line\n"
        "  \"ADDRESS PORT USER PASSWORD [MAKER]\"\n"
        "  commands: up|down|left|right [STEP], zoom-in, zoom-out, focus-in, focus-out,\n"
        "  iris-open, iris-close, sit X Y Z, preset POINT, wait MS, reopen\n";
  // The stream's identity picks the exit code: standard error means a wrong command line, any
  // other stream a request for help.
  return &to == &std::cerr ? rv::tools::kExitUsage : rv::tools::kExitHelp;
}

// Digits only, so a sign or a decimal point is refused.
bool isNumber(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

}  // namespace

// An exception (out of memory) ends the tool with the runtime's message, as it should.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  if (rv::tools::asksForHelp(argc, argv)) return usage(std::cout);
  if (argc < 6) return usage();
  const std::string address = argv[1];
  const std::string deviceId = argv[3];
  if (!isNumber(argv[2]) || !isNumber(argv[4])) return usage();
  const int port = std::atoi(argv[2]);
  const int channel = std::atoi(argv[4]);
  // The read below goes on until end of input, so at a terminal the tool would seem to hang.
  if (isatty(0)) {
    std::cerr << "ptz-probe: the device's credentials are read from standard input\n";
    return usage();
  }
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  Device device;
  if (!deviceFromInput(input, deviceId, device)) {
    std::cerr << "ptz-probe: no credentials for device " << deviceId << " on standard input\n";
    return 2;
  }

  CDeviceClient client;
  const std::u16string key = fromUtf8(deviceId + "$" + std::to_string(channel));
  // Shared by the first open and by reopen, so both send the same key and credentials; just the
  // flag and the agent differ.
  const auto open = [&](bool reopen, int32_t agentId) {
    return client.openDevice(reopen, agentId, key, device.maker, fromUtf8(device.address), device.port,
                             fromUtf8(device.user), fromUtf8(device.password), 0, CDeviceClient::kStreamTypeDefault,
                             CDeviceClient::kClientIdDefault);
  };
  int32_t agent = client.connectControl(fromUtf8(address), port, u"123456");
  printStep("connect", agent);
  if (agent < 1) return 1;
  const int32_t handle = open(false, agent);
  printStep("open", handle);
  if (handle < 1) return 1;

  const std::map<std::string, int> directions = {{"up", 1}, {"down", 2}, {"left", 3}, {"right", 4}};
  const std::map<std::string, std::pair<int, int>> operations = {{"zoom-in", {15, 1}},   {"zoom-out", {15, 2}},
                                                                 {"focus-in", {16, 1}},  {"focus-out", {16, 2}},
                                                                 {"iris-open", {17, 1}}, {"iris-close", {17, 2}}};
  std::vector<std::string> args(argv + 5, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& c = args[i];
    if (auto d = directions.find(c); d != directions.end()) {
      int step = 3;
      // The step is optional: in "up 5 left" the 5 is consumed here, while left finds no digits
      // behind it and keeps 3.
      if (i + 1 < args.size() && isNumber(args[i + 1])) step = std::atoi(args[++i].c_str());
      printStep(c, client.ptzMove(d->second, step),
                ", \"direction\": " + std::to_string(d->second) + ", \"step_size\": " + std::to_string(step));
    } else if (auto o = operations.find(c); o != operations.end()) {
      printStep(
          c, client.cameraOperation(o->second.first, o->second.second),
          ", \"operation\": " + std::to_string(o->second.first) + ", \"type\": " + std::to_string(o->second.second));
    } else if (c == "sit" && i + 3 < args.size() && isNumber(args[i + 1]) && isNumber(args[i + 2]) &&
               isNumber(args[i + 3])) {
      // All three are read before i moves, since the offsets count from the command word.
      const int x = std::atoi(args[i + 1].c_str()), y = std::atoi(args[i + 2].c_str()),
                z = std::atoi(args[i + 3].c_str());
      i += 3;
      printStep(c, client.sitPosition(x, y, z));
    } else if (c == "preset" && i + 1 < args.size() && isNumber(args[i + 1])) {
      printStep(c, client.gotoPrePoint(std::atoi(args[++i].c_str())));
    } else if (c == "reopen") {
      const int32_t again = client.connectControl(fromUtf8(address), port, u"123456");
      const bool otherAgent = again != agent;
      // A failed connect is remembered as well. If agent 1 is followed by a failure and then by 1
      // again, the last reopen counts as another agent and sends the open anew.
      agent = again;
      printStep(c, again < 1 ? again : open(otherAgent, again), ", \"agent\": " + std::to_string(again));
    } else if (c == "wait" && i + 1 < args.size() && isNumber(args[i + 1])) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(args[++i].c_str())));
      printStep(c, 0);
    } else {
      // Known commands with missing or non-numeric arguments land here too. The commands before
      // them have already been carried out.
      std::cerr << "ptz-probe: unknown command " << c << "\n";
      return usage();
    }
  }
  return 0;
}
