/*
 * Copies, searches and parses C strings for callers with fixed buffers. Bounded text copies end in
 * copyTextN, which cuts to the buffer's size and writes the terminator; copyField finds its start
 * with findNthChar and leaves the end to copyUntil. Searches give an index or -1. A
 * text_result::kOk does not tell whether the copy was cut.
 */
#include "foundation/text_util.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace rv {

char* intToText(int32_t value, char* buf, int32_t size) {
  if (buf == nullptr || size < 1 || size > 30) return nullptr;
  char tmp[32];
  int n = std::snprintf(tmp, sizeof tmp, "%d", value);
  if (n < 0 || n > size) return nullptr;
  std::memcpy(buf, tmp, static_cast<size_t>(n) + 1);
  return buf;
}

int32_t copyText(char* out, const char* text, int32_t size) {
  if (out == nullptr || size < 1) return 0;
  if (text == nullptr) {
    out[0] = '\0';
    return 0;
  }
  return copyTextN(out, size, text, size - 1);
}

int32_t appendText(char* out, const char* text, int32_t size) {
  if (out == nullptr || size < 1) return 0;
  size_t have = strnlen(out, static_cast<size_t>(size));
  if (have >= static_cast<size_t>(size) - 1) {
    out[size - 1] = '\0';
    return 0;
  }
  if (text == nullptr) return 0;
  // copyText needs the room that is left, terminator included: with size 8 and 3 characters held
  // it gets 5 and adds at most 4.
  return copyText(out + have, text, size - static_cast<int32_t>(have));
}

int32_t copyTextN(char* out, int32_t size, const char* text, int32_t n) {
  if (out == nullptr || size < 1) return 0;
  int32_t i = 0;
  if (text != nullptr) {
    for (; i < n && i < size - 1 && text[i] != '\0'; ++i) out[i] = text[i];
  }
  out[i] = '\0';
  return i;
}

int32_t findChar(const char* text, char c) {
  if (text == nullptr) return -1;
  const char* p = std::strchr(text, c);
  // strchr finds the terminator when c is NUL; here that counts as not found.
  return (p && c != '\0') ? static_cast<int32_t>(p - text) : -1;
}

int32_t findNthChar(int32_t n, const char* text, char c) {
  if (text == nullptr || n < 1) return -1;
  for (int32_t i = 0; text[i] != '\0'; ++i) {
    if (text[i] == c && --n == 0) return i;
  }
  return -1;
}

int32_t findStr(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return -1;
  const char* p = std::strstr(text, pattern);
  return p ? static_cast<int32_t>(p - text) : -1;
}

int64_t parseDecimal(const char* text) {
  if (text == nullptr) return 0;
  int64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return kBadDecimal;
    int digit = *p - '0';
    // Tested before multiplying, so value never overflows: after 922337203685477580 a 7 is
    // accepted, giving the int64 maximum, and an 8 gives kBadDecimal.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return kBadDecimal;
    value = value * 10 + digit;
  }
  return value;
}

int32_t copyUntil(const char* text, char c, char* out, int32_t size) {
  if (text == nullptr) {
    copyText(out, "", size);
    return text_result::kOk;
  }
  // A CR LF pair ends the text whatever c is, which keeps a field within its line; a lone CR is
  // copied unless c is CR.
  int32_t end = 0;
  while (text[end] != '\0' && text[end] != c && !(text[end] == '\r' && text[end + 1] == '\n')) ++end;
  copyTextN(out, size, text, end);
  return text_result::kOk;
}

int32_t copyField(const char* text, char c, int32_t n, char* out, int32_t size) {
  if (text == nullptr || n < 1) {
    copyText(out, "", size);
    return text_result::kOk;
  }
  const char* start = text;
  if (n > 1) {
    // Field n starts behind separator n - 1: field 2 of "SIP/2.0 200 OK" starts at 8. Two
    // separators in a row enclose an empty field.
    int32_t at = findNthChar(n - 1, text, c);
    if (at < 0) {
      copyText(out, "", size);
      return text_result::kOk;
    }
    start = text + at + 1;
  }
  return copyUntil(start, c, out, size);
}

int32_t copyAfter(const char* text, char c, char* out, int32_t size) {
  int32_t at = findChar(text, c);
  // Without c in the text, out is left untouched, whereas copyField empties it for a missing
  // field.
  if (at >= 0) copyText(out, text + at + 1, size);
  return text_result::kOk;
}

int32_t copyBefore(const char* text, char c, char* out, int32_t size) {
  int32_t at = findChar(text, c);
  if (at >= 0) copyTextN(out, size, text, at);
  return text_result::kOk;
}

int32_t copyHead(const char* text, char* out, int32_t size) {
  int32_t at = findStr(text, "\r\n\r\n");
  // A text that begins with the blank line counts as having no head. The 4 added below keeps the
  // blank line in the copy.
  if (at <= 0) return text_result::kNoHead;
  copyTextN(out, size, text, at + 4);
  return text_result::kOk;
}

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kTrimmedChars);
  // The empty view still points into the text, at its end, so trim has a valid source pointer.
  if (first == std::string_view::npos) return text.substr(text.size());
  const size_t last = text.find_last_not_of(kTrimmedChars);
  return text.substr(first, last + 1 - first);
}

char* trim(char* text) {
  if (text == nullptr) return text;
  const std::string_view kept = trimmed(text);
  // Source and target lie in the same buffer and may overlap, which memcpy would not allow.
  std::memmove(text, kept.data(), kept.size());
  text[kept.size()] = '\0';
  return text;
}

}  // namespace rv
