#pragma once
// The developer tools' JSON output lines: a text as a JSON string, quotes and backslashes
// escaped and control characters as \u00XX; every other byte (UTF-8 included) as it is.

#include <cstdio>
#include <string>
#include <string_view>

namespace rv::tools {

inline std::string jsonString(std::string_view utf8Text) {
  std::string out = "\"";
  for (const char ch : utf8Text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace rv::tools
