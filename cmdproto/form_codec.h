#pragma once
// Form bodies of requests: name=value pairs joined by "&", values unescaped. A reader splits
// each pair at its first "=" and trims both ends, so a value may hold "=" and inner line
// breaks; a text holding "&", or a CR or LF at an end that trimming removes, could not be
// read back, and encoding refuses it (-1) rather than write a body that reads back wrong.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "cmdproto/field_layout.h"

namespace rv {

// Appends the pairs of fields in order. The same rule for every text: -1 when one holds
// "&", starts or ends with a CR or LF (blanks around it aside), or has no terminator within
// its width (nothing is appended then); inUri also refuses blanks and line breaks anywhere,
// which would end the request line's URI. 0 on success.
[[nodiscard]] int32_t encodeFormPairs(std::span<const FieldLayout> fields, CCmdMessage& m, uint8_t messageFlags,
                                      bool inUri, std::string& out);

// Calls onPair(name, value) for each "&"-separated pair that holds "=", both trimmed.
void forEachFormPair(std::string_view body, const std::function<void(std::string_view, std::string_view)>& onPair);

// Reads every pair whose name is one of fields (any order; the last of a repeated name
// wins; unknown names and kWriteOnly fields are ignored; absent fields keep their values).
void decodeFormPairs(std::span<const FieldLayout> fields, CCmdMessage& m, std::string_view body);

// The body text a form decoder splits: up to the first NUL within the bytes held.
std::string_view formText(const char* body, int32_t length);

}  // namespace rv
