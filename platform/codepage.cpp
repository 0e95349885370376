/*
 * Converts between windows-936 and UTF-16 through ICU, with one strict converter per thread. Empty
 * input succeeds without a converter; otherwise a missing converter or any conversion error gives
 * nullopt, not partial text.
 */
#include "platform/codepage.h"

#include <unicode/ucnv.h>

#include <memory>

namespace rv::platform {
namespace {

struct ConverterDeleter {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterDeleter>;

Converter openStrict() {
  UErrorCode status = U_ZERO_ERROR;
  Converter conv(ucnv_open("windows-936", &status));
  if (U_FAILURE(status)) return nullptr;
  // ICU's default callbacks substitute what they cannot convert; stopping turns such input into a
  // failure status.
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return nullptr;
  return conv;
}

// ICU converters are not thread-safe: each thread keeps its own, reset before each use.
UConverter* threadConverter() {
  // Opened once per thread; a failed open stays null, so that thread's later non-empty conversions
  // fail too.
  thread_local Converter conv = openStrict();
  if (conv) ucnv_reset(conv.get());
  return conv.get();
}

}  // namespace

std::optional<std::u16string> codePageToUtf16(std::string_view narrow) {
  if (narrow.empty()) return std::u16string();
  UConverter* conv = threadConverter();
  if (!conv) return std::nullopt;
  // A byte yields at most one UTF-16 unit, plus one for the terminator: 4 bytes get 5 units.
  std::u16string out(narrow.size() + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), narrow.data(),
                            static_cast<int32_t>(narrow.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> utf16ToCodePage(std::u16string_view wide) {
  if (wide.empty()) return std::string();
  UConverter* conv = threadConverter();
  if (!conv) return std::nullopt;
  // A unit needs at most two bytes, so 3 units get 7 bytes, terminator included.
  std::string out(wide.size() * 2 + 1, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()),
                              reinterpret_cast<const UChar*>(wide.data()), static_cast<int32_t>(wide.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace rv::platform
