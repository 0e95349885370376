#pragma once
// Bounded copies and field cutting over NUL-terminated narrow text, as the message
// parsers use them. Sizes are buffer sizes in bytes including the terminator; every
// copy stays within its out buffer and leaves it terminated.

#include <cstdint>
#include <string_view>

namespace rv {

// The value parseDecimal gives for text that is not a plain run of decimal digits, or
// that does not fit in 63 bits.
constexpr int64_t kBadDecimal = -1;

// Decimal text of value into buf (size + 1 bytes). Null when buf is null, size is outside
// 1..30, or the text is longer than size characters (then nothing is written).
char* intToText(int32_t value, char* buf, int32_t size);

int32_t copyText(char* out, const char* text, int32_t size);
int32_t appendText(char* out, const char* text, int32_t size);
int32_t copyTextN(char* out, int32_t size, const char* text, int32_t n);

int32_t findChar(const char* text, char c);
int32_t findNthChar(int32_t n, const char* text, char c);
int32_t findStr(const char* text, const char* pattern);

// Unsigned decimal digits; an empty text gives 0; anything else gives kBadDecimal.
int64_t parseDecimal(const char* text);

// Results of the field cutters below.
namespace text_result {
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kNoHead = -1;  // copyHead: no blank line after the first character
}  // namespace text_result

// These four always give text_result::kOk.
int32_t copyUntil(const char* text, char c, char* out, int32_t size);
int32_t copyField(const char* text, char c, int32_t n, char* out, int32_t size);
int32_t copyAfter(const char* text, char c, char* out, int32_t size);
int32_t copyBefore(const char* text, char c, char* out, int32_t size);
// The head up to and with its blank line: kOk, or kNoHead (out untouched).
[[nodiscard]] int32_t copyHead(const char* text, char* out, int32_t size);

// What the protocol's readers trim from both ends of a line, a name or a value: backspace,
// tab, LF, FF, CR and space. Vertical tab stays.
inline constexpr std::string_view kTrimmedChars = "\b\t\n\f\r ";

// text without the kTrimmedChars at both ends.
std::string_view trimmed(std::string_view text);

// trimmed() in place over NUL-terminated text; returns text.
char* trim(char* text);

}  // namespace rv
