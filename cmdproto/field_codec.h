#pragma once
// Values of declared fields as wire text, and the generic operations over a field list:
// write, read, compare, and fill at the widest value (for round-trip tests and fuzzing).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cmdproto/field_layout.h"

namespace rv {

// Unsigned decimal text as the C library's base-10 unsigned conversion on a 32-bit system
// reads it: leading blanks and one sign skipped, digits up to the first other character, no
// digits give 0, overflow gives the largest value, "-" negates modulo 2^32.
uint32_t readUnsigned32(std::string_view text);
// The same conversion at 64 bits (modulo 2^64 for "-"), for int64 fields.
uint64_t readUnsigned64(std::string_view text);

// Length of a text member up to its terminator; -1 when none lies within its width.
int32_t fieldTextLength(const char* text, size_t width);

// Appends the field's value as wire text. False when a text member is not terminated
// within its width (nothing is appended then).
bool appendFieldValue(const FieldLayout& f, CCmdMessage& m, std::string& out);
// Stores a received value by the field's type (texts cut to keep, numbers to their width,
// flags set from the characters present).
void readFieldValue(const FieldLayout& f, CCmdMessage& m, std::string_view value);

// Fields equal as the wire carries them (texts up to their terminator).
bool fieldsEqual(std::span<const FieldLayout> fields, CCmdMessage& a, CCmdMessage& b);
// Fills every field with its widest value (texts of keep characters, all-ones numbers,
// every flag set); seed varies the characters so neighbouring fields differ.
void fillFieldsMax(std::span<const FieldLayout> fields, CCmdMessage& m, uint32_t seed);
// Sets every field from the bytes of data (for fuzzing encoders): same shapes, any values.
void fillFieldsFrom(std::span<const FieldLayout> fields, CCmdMessage& m, std::span<const uint8_t> data);

}  // namespace rv
