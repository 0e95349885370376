#pragma once
// Conversion between the system code page (GBK) and UTF-16. Conversions never fail
// visibly: a text that cannot be converted gives an empty result.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rv {

// Holds one text in the form it was converted to; the other form stays null.
class CStrConv {
 public:
  static constexpr size_t kMaxWideChars = 256;

  // From narrow text: wide = at most 256 characters of the converted text.
  explicit CStrConv(const char* narrow);
  // From UTF-16 text: narrow = the converted text.
  explicit CStrConv(std::u16string_view wide);
  virtual ~CStrConv() = default;

  const char* narrow() const { return narrow_ ? narrow_->c_str() : nullptr; }
  const char16_t* wide() const { return wide_ ? wide_->c_str() : nullptr; }

 private:
  std::optional<std::string> narrow_;
  std::optional<std::u16string> wide_;
};

constexpr size_t kConvBufferSize = 1024;

// Into out (at least 1024 bytes): at most 1023 bytes plus the terminator; a text that
// cannot be converted, or does not fit, leaves out empty. Returns out. Escapes of
// toWideStringLossless give their bytes back, as in toAnsiString.
char* toAnsi(char* out, std::u16string_view wide);
// Into out (at least 1024 units): at most 1023 units plus the terminator; empty on failure.
char16_t* toWide(char16_t* out, std::string_view narrow);

// The longest head of narrow (system code page text) of at most maxBytes bytes that ends on
// a character boundary: a lead byte 0x81..0xFE and its trail byte are kept or cut together,
// so a text cut to a field's width never ends in half a character.
size_t codePageFit(std::string_view narrow, size_t maxBytes);

// Owning forms for code that has no fixed buffers; empty on failure. toAnsiString gives
// each escape of toWideStringLossless back as its byte.
std::string toAnsiString(std::u16string_view wide);
std::u16string toWideString(std::string_view narrow);

// A text that must never be lost (a device id): the code page's characters convert as
// toWideString does; each byte that starts no character of the code page becomes the lone
// surrogate U+DC00 + byte, as Python's "surrogateescape" error handler does, so distinct
// texts stay distinct and toAnsiString gives the bytes back. escapedOut (when given)
// counts the escaped bytes.
std::u16string toWideStringLossless(std::string_view narrow, size_t* escapedOut = nullptr);

}  // namespace rv
