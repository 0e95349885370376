#include "foundation/str_conv.h"

#include <cstring>

#include "platform/codepage.h"

namespace rv {

CStrConv::CStrConv(const char* narrow) {
  std::u16string w = narrow ? toWideString(narrow) : std::u16string();
  if (w.size() > kMaxWideChars) w.resize(kMaxWideChars);
  wide_ = std::move(w);
}

CStrConv::CStrConv(std::u16string_view wide) : narrow_(toAnsiString(wide)) {}

std::string toAnsiString(std::u16string_view wide) {
  auto r = platform::utf16ToCodePage(wide);
  return r ? *r : std::string();
}

size_t codePageFit(std::string_view narrow, size_t maxBytes) {
  size_t kept = 0;
  while (kept < narrow.size()) {
    const auto lead = static_cast<unsigned char>(narrow[kept]);
    const size_t width = lead >= 0x81 && lead <= 0xFE ? 2 : 1;
    if (kept + width > maxBytes || kept + width > narrow.size()) break;
    kept += width;
  }
  return kept;
}

std::u16string toWideString(std::string_view narrow) {
  auto r = platform::codePageToUtf16(narrow);
  return r ? *r : std::u16string();
}

char* toAnsi(char* out, std::u16string_view wide) {
  out[0] = '\0';
  auto r = platform::utf16ToCodePage(wide);
  if (!r || r->size() >= kConvBufferSize) return out;
  std::memcpy(out, r->data(), r->size());
  out[r->size()] = '\0';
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
