#pragma once
// Text between Qt's QString (UTF-16), our wide texts and the system code page.

#include <QString>
#include <string>
#include <string_view>

#include "foundation/str_conv.h"

namespace rv {

inline std::u16string toU16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

inline QString fromU16(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// System code page (GBK) to QString; empty when the text is not GBK.
inline QString fromNarrow(std::string_view text) { return fromU16(toWideString(text)); }
inline std::string toNarrow(const QString& text) { return toAnsiString(toU16(text)); }

}  // namespace rv
