#include "foundation/byte_reader.h"

#include <gtest/gtest.h>

#include <array>

namespace rv {
namespace {

// Expected values from Python's struct module: struct.unpack("<H", b"\x81\x92") and so on.
// Every byte has its top bit set, so a reader that widens through a signed type shows.
constexpr std::array<uint8_t, 6> kBytes = {0x00, 0x81, 0x92, 0xA3, 0xF4, 0xE5};

TEST(ByteReader, ReadsEachWidthInTheNamedOrder) {
  struct Case {
    const char* name;
    uint32_t got;
    uint32_t want;
  };
  const uint8_t* p = kBytes.data() + 1;
  const Case cases[] = {
      {"le16", le16(p), 0x9281u}, {"le24", le24(p), 0xA39281u},   {"le32", le32(p), 0xF4A39281u},
      {"be16", be16(p), 0x8192u}, {"be32", be32(p), 0x8192A3F4u}, {"le32 one on", le32(p + 1), 0xE5F4A392u},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(ByteReader, SpanFormReadsAtTheOffset) {
  const std::span<const uint8_t> in(kBytes);
  for (size_t offset = 0; offset + 4 <= in.size(); ++offset) {
    EXPECT_EQ(le16(in, offset), le16(in.data() + offset)) << offset;
    EXPECT_EQ(le24(in, offset), le24(in.data() + offset)) << offset;
    EXPECT_EQ(le32(in, offset), le32(in.data() + offset)) << offset;
    EXPECT_EQ(be16(in, offset), be16(in.data() + offset)) << offset;
    EXPECT_EQ(be32(in, offset), be32(in.data() + offset)) << offset;
  }
  EXPECT_EQ(le32(in, 2), 0xE5F4A392u);
}

TEST(ByteReader, FourCCIsWhatBe32ReadsFromTheCharacters) {
  const uint8_t riff[] = {'R', 'I', 'F', 'F'};
  static_assert(fourCC('R', 'I', 'F', 'F') == 0x52494646u);
  EXPECT_EQ(fourCC('R', 'I', 'F', 'F'), be32(riff));
  // A character above 0x7F is a negative char on this platform; it must not spread.
  const uint8_t high[] = {0xF0, '0', 'w', 'b'};
  EXPECT_EQ(fourCC('\xF0', '0', 'w', 'b'), be32(high));
}

}  // namespace
}  // namespace rv
