#pragma once
// The system code page: narrow texts on the wire and in files are Windows code page 936
// (GBK). Conversion goes through ICU's "windows-936" converter, never the process locale.

#include <optional>
#include <string>
#include <string_view>

namespace rv::platform {

// nullopt when the text holds a byte sequence that is not GBK.
std::optional<std::u16string> codePageToUtf16(std::string_view narrow);
// nullopt when a character has no GBK form (or the UTF-16 is malformed).
std::optional<std::string> utf16ToCodePage(std::u16string_view wide);

}  // namespace rv::platform
