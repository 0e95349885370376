#pragma once
// Declarative description of a command body: an ordered list of typed fields. A message
// class declares its members (named after the body keys) and one MessageLayout that lists
// them in wire order; the generic codecs (form_codec.h, xml_codec.h) encode, decode and
// compare every such message, so only irregular bodies need code of their own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace rv {

class CCmdMessage;

// N one-byte flags, 0 or 1; on the wire "1"/"0" characters cut after the last "1".
template <size_t N>
struct FlagSet {
  uint8_t flag[N] = {};
  uint8_t& operator[](size_t i) { return flag[i]; }
  const uint8_t& operator[](size_t i) const { return flag[i]; }
  static constexpr size_t size() { return N; }
};

enum class FieldType : uint8_t {
  kUInt32,
  kInt32,
  kUInt16,
  kUInt8,
  kInt64,
  kText,   // char[width], zero-terminated
  kFlags,  // FlagSet<width>
};

namespace field_flag {
// A response element that may be missing: the field keeps its value and reading goes on.
constexpr uint8_t kOptional = 1;
// Written only when the text is not empty (the pair is then preceded by its "&").
constexpr uint8_t kOmitEmpty = 2;
// Written but never read (a received pair or element of this name is ignored).
constexpr uint8_t kWriteOnly = 4;
// FlagSet<32> carried as one unsigned number whose bit i is flag i.
constexpr uint8_t kPackedBits = 8;
}  // namespace field_flag

struct FieldLayout {
  const char* name;  // the exact body key, case counts
  FieldType type;
  uint16_t width;  // bytes of a text, count of flags; 0 for numbers
  uint16_t keep;   // characters a received text keeps (width - 1 unless narrower)
  uint8_t flags;
  void* (*at)(CCmdMessage&);
};

enum class BodyKind : uint8_t {
  kForm,    // name=value pairs joined by "&" (requests)
  kXml,     // elements under "body" (responses)
  kOpaque,  // the body as the caller filled it
  kNone,    // no body at all
};

enum class UriForm : uint8_t {
  kPlain,     // "http://%s:%d/%s"
  kQuestion,  // "http://%s:%d/%s?" with nothing behind the "?"
};

namespace message_flag {
// Every pair, the last one included, is followed by "&".
constexpr uint8_t kTrailingAmp = 1;
// A body still arriving decodes as -2 (wait for more) rather than -1.
constexpr uint8_t kIncompleteWaits = 2;
}  // namespace message_flag

struct MessageLayout {
  BodyKind body;
  UriForm uri = UriForm::kPlain;
  uint8_t flags = 0;
  std::span<const FieldLayout> fields = {};       // encode order
  std::span<const FieldLayout> decodeOrder = {};  // empty: the encode order
  std::span<const FieldLayout> readOrder() const { return decodeOrder.empty() ? fields : decodeOrder; }
};

namespace detail {

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Class = C;
  using Type = T;
};

template <class T>
struct FieldTypeOf;
template <>
struct FieldTypeOf<uint32_t> {
  static constexpr FieldType type = FieldType::kUInt32;
  static constexpr uint16_t width = 0;
};
template <>
struct FieldTypeOf<int32_t> {
  static constexpr FieldType type = FieldType::kInt32;
  static constexpr uint16_t width = 0;
};
template <>
struct FieldTypeOf<uint16_t> {
  static constexpr FieldType type = FieldType::kUInt16;
  static constexpr uint16_t width = 0;
};
template <>
struct FieldTypeOf<uint8_t> {
  static constexpr FieldType type = FieldType::kUInt8;
  static constexpr uint16_t width = 0;
};
template <>
struct FieldTypeOf<int64_t> {
  static constexpr FieldType type = FieldType::kInt64;
  static constexpr uint16_t width = 0;
};
template <size_t N>
struct FieldTypeOf<char[N]> {
  static_assert(N >= 2 && N <= 8192);
  static constexpr FieldType type = FieldType::kText;
  static constexpr uint16_t width = N;
};
template <size_t N>
struct FieldTypeOf<FlagSet<N>> {
  static constexpr FieldType type = FieldType::kFlags;
  static constexpr uint16_t width = N;
};

}  // namespace detail

// One field of a message class, typed from the member itself:
//   field<&CAddCameraRequest::cameraid>("cameraid")
// keep narrows what a received text keeps (0: width - 1).
template <auto Member>
constexpr FieldLayout field(const char* name, uint8_t flags = 0, uint16_t keep = 0) {
  using Traits = detail::MemberOf<decltype(Member)>;
  using Type = detail::FieldTypeOf<typename Traits::Type>;
  constexpr uint16_t kWidest = Type::width ? Type::width - 1 : 0;
  return FieldLayout{
      name,        Type::type,
      Type::width, static_cast<uint16_t>(keep && keep < kWidest ? keep : kWidest),
      flags,       [](CCmdMessage& m) -> void* {
                     return &(static_cast<typename Traits::Class&>(m).*Member); }};
}

}  // namespace rv
