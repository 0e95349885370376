/*
 * Checks the request builders and the reply readers of the platform's message format against bytes
 * laid out by hand. An expected request is a 20-byte header with the command at offset 4, then the
 * body, then the trailer 00 23 23. A builder returns the number of bytes it wrote, or 0 when a
 * text is null or the buffer is too small. The later tests pass hand-made bytes to the trailer
 * check, the text reader and the header reader.
 */
#include "platform_client/platform_pdu.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace rv {
namespace {

std::vector<uint8_t> header(uint8_t command) {
  std::vector<uint8_t> h(20, 0);
  // Setting the low byte is enough for the commands 0 to 4 used here. The rest of the header, the
  // length word included, is expected to be zero in a request.
  h[4] = command;
  return h;
}

void append(std::vector<uint8_t>& v, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) v.push_back(b);
}

// n must not exceed out.size(). The callers assert n first, so a wrong count ends the test before
// this reads.
std::vector<uint8_t> bytesOf(std::span<const uint8_t> out, size_t n) { return {out.begin(), out.begin() + n}; }

TEST(PlatformPduTest, BodilessRequestsAreHeaderAndTrailer) {
  struct Case {
    size_t (*build)(std::span<uint8_t>);
    uint8_t command;
  };
  for (const Case& c : {Case{buildHeartbeatPdu, 0}, Case{buildDeviceListPdu, 1}, Case{buildServiceAddressesPdu, 3}}) {
    std::array<uint8_t, 128> out;
    // The fill makes an overrun visible: a 24th byte written by the builder would replace the 0xEE
    // at out[23].
    out.fill(0xEE);
    const size_t n = c.build(out);
    auto expected = header(c.command);
    append(expected, {0x00, 0x23, 0x23});
    ASSERT_EQ(n, 23u) << int(c.command);
    EXPECT_EQ(bytesOf(out, n), expected) << int(c.command);
    EXPECT_EQ(out[23], 0xEE) << "wrote past the message";
  }
}

TEST(PlatformPduTest, LoginRequestForAbcIsGolden) {
  std::array<uint8_t, 256> out{};
  const size_t n = buildLoginPdu(out, "abc", "p\xC3\xDC");  // password with GBK bytes
  ASSERT_EQ(n, 151u);
  std::vector<uint8_t> expected = header(4);
  append(expected, {'a', 'b', 'c'});
  // Name and password each take a 64-byte field padded with zeros, so the password starts at 84
  // whatever the name's length. The total is 20 + 64 + 64 + 3 = 151.
  expected.resize(20 + 64, 0);
  append(expected, {'p', 0xC3, 0xDC});
  expected.resize(20 + 128, 0);
  append(expected, {0x00, 0x23, 0x23});
  EXPECT_EQ(bytesOf(out, n), expected);
}

TEST(PlatformPduTest, LoginFieldsAreCutTo64Bytes) {
  // 70 characters exercise the cut; exactly 64 fill a field with no zero behind the text.
  const std::string user(70, 'u');
  const std::string password(64, 'p');
  std::array<uint8_t, 256> out{};
  ASSERT_EQ(buildLoginPdu(out, user.c_str(), password.c_str()), 151u);
  EXPECT_EQ(std::string(out.begin() + 20, out.begin() + 84), std::string(64, 'u'));
  EXPECT_EQ(std::string(out.begin() + 84, out.begin() + 148), std::string(64, 'p'));
  EXPECT_EQ(out[148], 0x00);
  EXPECT_EQ(out[149], 0x23);
}

TEST(PlatformPduTest, LoginNeedsBothTextsAndRoom) {
  std::array<uint8_t, 256> out{};
  EXPECT_EQ(buildLoginPdu(out, nullptr, "x"), 0u);
  EXPECT_EQ(buildLoginPdu(out, "x", nullptr), 0u);
  EXPECT_EQ(buildLoginPdu(std::span<uint8_t>(out).first(150), "x", "y"), 0u);
  EXPECT_EQ(buildLoginPdu(std::span<uint8_t>(out).first(151), "x", "y"), 151u);
}

TEST(PlatformPduTest, ChannelsRequestCarriesTheIdWithoutTerminator) {
  std::array<uint8_t, 128> out;
  out.fill(0xEE);
  const std::string id = "\xB2\xD6\xBF\xE2NVR";  // "仓库NVR" in GBK
  const size_t n = buildChannelsPdu(out, id);
  std::vector<uint8_t> expected = header(2);
  append(expected, {0xB2, 0xD6, 0xBF, 0xE2, 'N', 'V', 'R', 0x00, 0x23, 0x23});
  ASSERT_EQ(n, id.size() + 23);
  EXPECT_EQ(bytesOf(out, n), expected);
}

TEST(PlatformPduTest, DeviceIdOf105BytesFitsTheRequestBufferAnd106DoNot) {
  // 20 + 105 + 3 = 128 fills the buffer exactly. One byte more makes the builder return 0 instead
  // of sending a shortened id.
  std::array<uint8_t, kRequestBufferBytes> out{};
  EXPECT_EQ(buildChannelsPdu(out, std::string(105, 'd')), 128u);
  EXPECT_EQ(buildChannelsPdu(out, std::string(106, 'd')), 0u);
  EXPECT_EQ(kMaxDeviceIdBytes, 105u);
}

TEST(PlatformPduTest, TrailerCheck) {
  struct Case {
    std::vector<uint8_t> message;
    bool ok;
  };
  // With an empty body the trailer sits at offsets 20 to 22, so each edit below spoils one trailer
  // byte.
  std::vector<uint8_t> good = header(1);
  append(good, {0x00, 0x23, 0x23});
  std::vector<uint8_t> shortOne(good.begin() + 1, good.end());  // 22 bytes, ends in the trailer
  std::vector<uint8_t> badLast = good;
  badLast[22] = 0x24;
  std::vector<uint8_t> badZero = good;
  badZero[20] = 0x01;
  for (const auto& c : {Case{good, true}, Case{shortOne, false}, Case{badLast, false}, Case{badZero, false}})
    EXPECT_EQ(checkPduTrailer(c.message), c.ok) << c.message.size();
}

TEST(PlatformPduTest, FieldTextStopsAtZeroOrFieldEnd) {
  const uint8_t withZero[] = {'a', 'b', 0, 'c'};
  const uint8_t full[] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(readFieldText(withZero), "ab");
  EXPECT_EQ(readFieldText(full), "abcd");
  EXPECT_EQ(readFieldText({}), "");
}

TEST(PlatformPduTest, HeaderWordsAreLittleEndian) {
  // Command is read at 4, result at 8 and length at 16. The result is signed, so FE FF FF FF gives
  // -2, while 01 80 00 00 gives 0x8001.
  std::vector<uint8_t> m = {0, 0, 0, 0, 3, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x01, 0x80, 0, 0};
  const auto h = readPduHeader(m);
  EXPECT_EQ(h.command, 3);
  EXPECT_EQ(h.result, -2);
  EXPECT_EQ(h.length, 0x8001u);
}

}  // namespace
}  // namespace rv
