/*
 * Converts declared message fields to and from wire text, driven by a table of field layouts
 * rather than by code for each message. A layout gives the type, width and place of a member, and
 * a switch on the type picks the conversion. Comparison goes through the same writer as encoding,
 * so it sees what the wire would carry. The two fill functions put extreme or arbitrary values
 * into the same members.
 */
#include "cmdproto/field_codec.h"

#include <charconv>
#include <cstring>

#include "cmdproto/cmd_message.h"

namespace rv {
namespace {

// The blanks the C library's number conversion skips before the digits (isspace in the C
// locale), which the protocol's numbers are read by. Not the set trimmed() removes: vertical
// tab counts here, backspace does not.
bool isNumberLeadBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads blanks, one optional sign, then digits up to the first other character. "12ab" gives 12,
// "abc" gives 0, and "-1" at 32 bits gives 4294967295.
template <class U>
U readUnsigned(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isNumberLeadBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  U value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const U digit = static_cast<U>(text[i] - '0');
    // Tests before multiplying whether value * 10 + digit would pass the maximum. At 32 bits,
    // 429496729 followed by 5 just fits, while a following 6 overflows. The flag stays set, so
    // later wrapping of value does no harm.
    if (value > (static_cast<U>(~U{0}) - digit) / 10) overflow = true;
    value = static_cast<U>(value * 10 + digit);
  }
  // Overflow is settled before the sign, so a too-long negative number also gives the maximum and
  // is not negated.
  if (overflow) return static_cast<U>(~U{0});
  return negative ? static_cast<U>(U{0} - value) : value;
}

template <class T>
T& as(const FieldLayout& f, CCmdMessage& m) {
  // The cast is unchecked: T must be the type that f.type stands for, which the switches in this
  // file ensure.
  return *static_cast<T*>(f.at(m));
}

}  // namespace

uint32_t readUnsigned32(std::string_view text) { return readUnsigned<uint32_t>(text); }
uint64_t readUnsigned64(std::string_view text) { return readUnsigned<uint64_t>(text); }

int32_t fieldTextLength(const char* text, size_t width) {
  const void* end = std::memchr(text, 0, width);
  return end ? static_cast<int32_t>(static_cast<const char*>(end) - text) : -1;
}

bool appendFieldValue(const FieldLayout& f, CCmdMessage& m, std::string& out) {
  // The longest number, the smallest int64, takes 20 characters, so to_chars cannot run out of
  // room and its error code is not looked at.
  char num[24];
  char* end = num;
  switch (f.type) {
    case FieldType::kUInt32:
      end = std::to_chars(num, num + sizeof num, as<uint32_t>(f, m)).ptr;
      break;
    case FieldType::kInt32:
      end = std::to_chars(num, num + sizeof num, as<int32_t>(f, m)).ptr;
      break;
    case FieldType::kUInt16:
      end = std::to_chars(num, num + sizeof num, as<uint16_t>(f, m)).ptr;
      break;
    case FieldType::kUInt8:
      end = std::to_chars(num, num + sizeof num, static_cast<unsigned>(as<uint8_t>(f, m))).ptr;
      break;
    case FieldType::kInt64:
      end = std::to_chars(num, num + sizeof num, as<int64_t>(f, m)).ptr;
      break;
    case FieldType::kText: {
      const char* text = static_cast<const char*>(f.at(m));
      const int32_t len = fieldTextLength(text, f.width);
      if (len < 0) return false;
      out.append(text, static_cast<size_t>(len));
      return true;
    }
    case FieldType::kFlags: {
      const uint8_t* flags = static_cast<const uint8_t*>(f.at(m));
      if (f.flags & field_flag::kPackedBits) {
        uint32_t bits = 0;
        // Flag i becomes bit i, so flags 1, 0, 1 are written as "5". Flags from the 33rd on are
        // not written.
        for (size_t i = 0; i < f.width && i < 32; ++i) bits |= static_cast<uint32_t>(flags[i] & 1u) << i;
        end = std::to_chars(num, num + sizeof num, bits).ptr;
        break;
      }
      // The width itself, which is no valid index, marks that no set flag was found. Clear flags
      // behind the last set one are dropped: 0, 1, 0, 0 is written as "01", and all clear as "0".
      size_t last = f.width;
      for (size_t i = f.width; i-- > 0;) {
        if (flags[i]) {
          last = i;
          break;
        }
      }
      if (last == f.width) {
        out += '0';
        return true;
      }
      for (size_t i = 0; i <= last; ++i) out += flags[i] ? '1' : '0';
      return true;
    }
  }
  out.append(num, end);
  return true;
}

void readFieldValue(const FieldLayout& f, CCmdMessage& m, std::string_view value) {
  switch (f.type) {
    case FieldType::kUInt32:
      as<uint32_t>(f, m) = readUnsigned32(value);
      return;
    case FieldType::kInt32:
      // Signed numbers go through the unsigned reader: "-5" wraps to 4294967291, and the cast
      // brings it back to -5.
      as<int32_t>(f, m) = static_cast<int32_t>(readUnsigned32(value));
      return;
    case FieldType::kUInt16:
      // Narrow fields keep the low bits only, so "65537" is stored as 1.
      as<uint16_t>(f, m) = static_cast<uint16_t>(readUnsigned32(value));
      return;
    case FieldType::kUInt8:
      as<uint8_t>(f, m) = static_cast<uint8_t>(readUnsigned32(value));
      return;
    case FieldType::kInt64:
      // Only the first 63 characters of the value are looked at.
      as<int64_t>(f, m) = static_cast<int64_t>(readUnsigned64(value.substr(0, 63)));
      return;
    case FieldType::kText: {
      char* text = static_cast<char*>(f.at(m));
      const size_t nul = value.find('\0');
      if (nul != std::string_view::npos) value = value.substr(0, nul);
      const size_t n = value.size() < f.keep ? value.size() : f.keep;
      // Clearing the full width first removes the old text and leaves the terminator in place, as
      // long as keep is below the width.
      std::memset(text, 0, f.width);
      std::memcpy(text, value.data(), n);
      return;
    }
    case FieldType::kFlags: {
      uint8_t* flags = static_cast<uint8_t*>(f.at(m));
      if (f.flags & field_flag::kPackedBits) {
        const uint32_t bits = readUnsigned32(value);
        for (size_t i = 0; i < f.width && i < 32; ++i) flags[i] = static_cast<uint8_t>((bits >> i) & 1u);
        return;
      }
      // Flags beyond the received characters keep their earlier value: "01" read into four flags
      // sets the first two and leaves the others alone.
      for (size_t i = 0; i < f.width && i < value.size(); ++i) flags[i] = value[i] != '0' ? 1 : 0;
      return;
    }
  }
}

bool fieldsEqual(std::span<const FieldLayout> fields, CCmdMessage& a, CCmdMessage& b) {
  for (const FieldLayout& f : fields) {
    std::string va;
    std::string vb;
    const bool oka = appendFieldValue(f, a, va);
    const bool okb = appendFieldValue(f, b, vb);
    // Differences the writer drops do not count, such as bytes behind a terminator, or 2 against 1
    // in flags written as characters.
    if (oka != okb || va != vb) return false;
  }
  return true;
}

void fillFieldsMax(std::span<const FieldLayout> fields, CCmdMessage& m, uint32_t seed) {
  for (size_t k = 0; k < fields.size(); ++k) {
    const FieldLayout& f = fields[k];
    switch (f.type) {
      case FieldType::kUInt32:
        as<uint32_t>(f, m) = UINT32_MAX;
        break;
      case FieldType::kInt32:
        // The smallest value is the widest as text, since its sign adds a character: 11 characters
        // against 10 for the largest int32.
        as<int32_t>(f, m) = INT32_MIN;
        break;
      case FieldType::kUInt16:
        as<uint16_t>(f, m) = UINT16_MAX;
        break;
      case FieldType::kUInt8:
        as<uint8_t>(f, m) = UINT8_MAX;
        break;
      case FieldType::kInt64:
        as<int64_t>(f, m) = INT64_MIN;
        break;
      case FieldType::kText: {
        char* text = static_cast<char*>(f.at(m));
        std::memset(text, 0, f.width);
        // With seed 0 the first field starts "abc" and the second "bcd", so a value landing in the
        // neighbouring field shows up.
        for (size_t i = 0; i < f.keep; ++i) text[i] = static_cast<char>('a' + (seed + k + i) % 26);
        break;
      }
      case FieldType::kFlags: {
        uint8_t* flags = static_cast<uint8_t*>(f.at(m));
        std::memset(flags, 1, f.width);
        break;
      }
    }
  }
}

void fillFieldsFrom(std::span<const FieldLayout> fields, CCmdMessage& m, std::span<const uint8_t> data) {
  size_t pos = 0;
  // Gives zeros once the data has run out, so short or even empty data still sets every field.
  auto next = [&]() -> uint8_t { return pos < data.size() ? data[pos++] : 0; };
  for (const FieldLayout& f : fields) {
    switch (f.type) {
      case FieldType::kText: {
        char* text = static_cast<char*>(f.at(m));
        // The length stays below the width, which must not be zero, so a terminator remains: a
        // byte of 20 with width 16 gives 4 characters. A zero among them ends the text earlier.
        const size_t n = next() % f.width;
        std::memset(text, 0, f.width);
        for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(next());
        break;
      }
      case FieldType::kFlags: {
        uint8_t* flags = static_cast<uint8_t*>(f.at(m));
        for (size_t i = 0; i < f.width; ++i) flags[i] = next() & 1u;
        break;
      }
      default: {
        uint64_t v = 0;
        // Every number takes eight bytes whatever its width, the first being the most significant.
        // Narrower types keep the last ones: from bytes 1 to 8, a uint16 field gets 0x0708.
        for (int i = 0; i < 8; ++i) v = (v << 8) | next();
        switch (f.type) {
          case FieldType::kUInt32:
            as<uint32_t>(f, m) = static_cast<uint32_t>(v);
            break;
          case FieldType::kInt32:
            as<int32_t>(f, m) = static_cast<int32_t>(v);
            break;
          case FieldType::kUInt16:
            as<uint16_t>(f, m) = static_cast<uint16_t>(v);
            break;
          case FieldType::kUInt8:
            as<uint8_t>(f, m) = static_cast<uint8_t>(v);
            break;
          case FieldType::kInt64:
            as<int64_t>(f, m) = static_cast<int64_t>(v);
            break;
          default:
            break;
        }
      }
    }
  }
}

}  // namespace rv
