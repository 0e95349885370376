/*
 * Converts text between the code page and UTF-16 through the platform calls, turning a failed
 * conversion into an empty result. toWideStringLossless is the exception: it puts a byte that
 * cannot be converted into U+DC80..U+DCFF, and toAnsiString looks for that range to write the same
 * byte back. Both rest on kEscapeBase and must agree on the range.
 */
#include "foundation/str_conv.h"

#include <algorithm>
#include <cstring>

#include "platform/codepage.h"

namespace rv {

CStrConv::CStrConv(const char* narrow) {
  std::u16string w = narrow ? toWideString(narrow) : std::u16string();
  if (w.size() > kMaxWideChars) w.resize(kMaxWideChars);
  wide_ = std::move(w);
}

CStrConv::CStrConv(std::u16string_view wide) : narrow_(toAnsiString(wide)) {}

namespace {

// The escapes of toWideStringLossless: bytes 0x80..0xFF (ASCII always converts).
constexpr char16_t kEscapeBase = 0xDC00;
bool isByteEscape(char16_t c) { return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF; }

}  // namespace

std::string toAnsiString(std::u16string_view wide) {
  if (std::find_if(wide.begin(), wide.end(), isByteEscape) == wide.end()) {
    auto r = platform::utf16ToCodePage(wide);
    return r ? *r : std::string();
  }
  std::string out;
  while (!wide.empty()) {
    if (isByteEscape(wide.front())) {
      out += static_cast<char>(wide.front() - kEscapeBase);
      wide.remove_prefix(1);
      continue;
    }
    // The platform conversion is given only the text between escapes. The front is no escape here,
    // so the run has at least one unit and the loop moves on. One run that fails discards the
    // whole text, including what was already converted.
    const auto run = static_cast<size_t>(std::find_if(wide.begin(), wide.end(), isByteEscape) - wide.begin());
    auto r = platform::utf16ToCodePage(wide.substr(0, run));
    if (!r) return std::string();
    out += *r;
    wide.remove_prefix(run);
  }
  return out;
}

size_t codePageFit(std::string_view narrow, size_t maxBytes) {
  size_t kept = 0;
  while (kept < narrow.size()) {
    const auto lead = static_cast<unsigned char>(narrow[kept]);
    const size_t width = lead >= 0x81 && lead <= 0xFE ? 2 : 1;
    // Bytes 41 B0 A1 with maxBytes 2 give 1, as the pair would end at 3. A lead byte that is the
    // last byte of the text is left out too.
    if (kept + width > maxBytes || kept + width > narrow.size()) break;
    kept += width;
  }
  return kept;
}

std::u16string toWideString(std::string_view narrow) {
  auto r = platform::codePageToUtf16(narrow);
  return r ? *r : std::u16string();
}

std::u16string toWideStringLossless(std::string_view narrow, size_t* escapedOut) {
  size_t escaped = 0;
  std::u16string out;
  if (auto whole = platform::codePageToUtf16(narrow)) {
    out = std::move(*whole);
  } else {
    // Character by character: a two-byte character, else a one-byte one, else an escape.
    for (size_t i = 0; i < narrow.size();) {
      const auto byte = static_cast<unsigned char>(narrow[i]);
      if (byte < 0x80) {
        out += static_cast<char16_t>(byte);
        ++i;
        continue;
      }
      if (i + 1 < narrow.size()) {
        if (auto two = platform::codePageToUtf16(narrow.substr(i, 2))) {
          out += *two;
          i += 2;
          continue;
        }
      }
      if (auto one = platform::codePageToUtf16(narrow.substr(i, 1))) {
        out += *one;
      } else {
        // Only this byte is used up, so the next one is tried afresh as the start of a character.
        // Byte 0xFF becomes U+DCFF.
        out += static_cast<char16_t>(kEscapeBase + byte);
        ++escaped;
      }
      ++i;
    }
  }
  if (escapedOut) *escapedOut = escaped;
  return out;
}

char* toAnsi(char* out, std::u16string_view wide) {
  out[0] = '\0';
  const std::string r = toAnsiString(wide);  // empty when it cannot be converted
  // 1023 bytes still fit; 1024 would leave no room for the terminator.
  if (r.size() >= kConvBufferSize) return out;
  std::memcpy(out, r.data(), r.size());
  out[r.size()] = '\0';
  return out;
}

char16_t* toWide(char16_t* out, std::string_view narrow) {
  out[0] = u'\0';
  auto r = platform::codePageToUtf16(narrow);
  if (!r || r->size() >= kConvBufferSize) return out;
  std::memcpy(out, r->data(), r->size() * sizeof(char16_t));
  out[r->size()] = u'\0';
  return out;
}

}  // namespace rv
