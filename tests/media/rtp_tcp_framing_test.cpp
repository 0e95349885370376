// The head of an RTP-over-TCP packet, byte by byte: every byte the check reads can make a
// head bad on its own, the bytes it does not read cannot, and a head cut short waits.

#include "media/rtp_tcp_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/media/rtp_test_support.h"

namespace rv {
namespace {

using Kind = RtpTcpHead::Kind;
using test::tcpFramed;

constexpr size_t kPayloadBytes = 40;

struct Framing {
  const char* name;
  RtpTcpMarkerOrder order;
  bool lowByteFirst;
  int cc;
};

const Framing kFramings[] = {
    {"network order", RtpTcpMarkerOrder::kNetwork, false, 0},
    {"network order, cc2", RtpTcpMarkerOrder::kNetwork, false, 2},
    {"low byte first", RtpTcpMarkerOrder::kLowByteFirst, true, 0},
    {"low byte first, cc3", RtpTcpMarkerOrder::kLowByteFirst, true, 3},
};

std::vector<uint8_t> head(const Framing& f) {
  return tcpFramed(std::vector<uint8_t>(kPayloadBytes, 0x55), 7, f.cc, f.lowByteFirst);
}

TEST(RtpTcpFramingTest, AGoodHeadGivesThePacketAndPayloadStart) {
  for (const Framing& f : kFramings) {
    SCOPED_TRACE(f.name);
    const std::vector<uint8_t> bytes = head(f);
    const RtpTcpHead h = parseRtpTcpHead(bytes, f.order);
    ASSERT_EQ(h.kind, Kind::kGood);
    EXPECT_EQ(h.headerBytes, 20u + 4u * static_cast<size_t>(f.cc));
    EXPECT_EQ(h.packetBytes, h.headerBytes + kPayloadBytes);
  }
}

// Each byte the check reads, changed alone, makes the head bad: the extension bit, both
// bytes of the profile word, both bytes of the extension-length word (the second marker
// word), and the length when it falls below the head.
TEST(RtpTcpFramingTest, EachCheckedByteAloneMakesTheHeadBad) {
  struct Change {
    const char* what;
    size_t offset;  // from the extension's first byte (12 + 4*CC); byte 0 of the packet for the X bit
    bool fromExtension;
    int xorMask;  // applied to the byte
  };
  const Change changes[] = {
      {"X bit cleared", 0, false, 0x10},
      {"profile word, first byte", 0, true, 0x01},
      {"profile word, second byte", 1, true, 0x01},
      {"profile word, first byte, high bit", 0, true, 0x80},
      {"extension-length word, first byte", 2, true, 0x01},
      {"extension-length word, second byte", 3, true, 0x01},
      {"extension-length word, second byte, to 3", 3, true, 0x02},
      {"extension-length word, first byte, high bit", 2, true, 0x80},
  };
  for (const Framing& f : kFramings) {
    for (const Change& c : changes) {
      SCOPED_TRACE(std::string(f.name) + ": " + c.what);
      std::vector<uint8_t> bytes = head(f);
      const size_t at = c.fromExtension ? 12 + 4 * static_cast<size_t>(f.cc) + c.offset : c.offset;
      bytes[at] = static_cast<uint8_t>(bytes[at] ^ c.xorMask);
      EXPECT_EQ(parseRtpTcpHead(bytes, f.order).kind, Kind::kBad);
    }
  }
}

TEST(RtpTcpFramingTest, TheOtherSidesWordOrderIsBad) {
  for (const Framing& f : kFramings) {
    SCOPED_TRACE(f.name);
    const RtpTcpMarkerOrder other =
        f.order == RtpTcpMarkerOrder::kNetwork ? RtpTcpMarkerOrder::kLowByteFirst : RtpTcpMarkerOrder::kNetwork;
    EXPECT_EQ(parseRtpTcpHead(head(f), other).kind, Kind::kBad);
  }
}

// `len` counts the whole packet, read low byte first: at the head's own size it is good (no
// payload), one below it bad; its high byte counts 256.
TEST(RtpTcpFramingTest, LengthAgainstTheHeadSize) {
  for (const Framing& f : kFramings) {
    SCOPED_TRACE(f.name);
    const size_t headerBytes = 20 + 4 * static_cast<size_t>(f.cc);
    const struct {
      int32_t length;
      Kind kind;
    } cases[] = {
        {0, Kind::kBad},
        {static_cast<int32_t>(headerBytes) - 1, Kind::kBad},
        {static_cast<int32_t>(headerBytes), Kind::kGood},
        {0x0100 + static_cast<int32_t>(headerBytes) - 1, Kind::kGood},
        {0xFFFF, Kind::kGood},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.length);
      const std::vector<uint8_t> bytes = tcpFramed({}, 1, f.cc, f.lowByteFirst, c.length);
      const RtpTcpHead h = parseRtpTcpHead(bytes, f.order);
      EXPECT_EQ(h.kind, c.kind);
      if (c.kind == Kind::kGood) {
        EXPECT_EQ(h.packetBytes, static_cast<size_t>(c.length));
      }
    }
  }
}

// The fixed header's other bytes, the CSRCs and the two bytes after the length are not read.
TEST(RtpTcpFramingTest, UncheckedBytesDoNotMatter) {
  for (const Framing& f : kFramings) {
    SCOPED_TRACE(f.name);
    const size_t ext = 12 + 4 * static_cast<size_t>(f.cc);
    std::vector<uint8_t> bytes = head(f);
    bytes[0] = static_cast<uint8_t>(bytes[0] | 0xE0);  // version and padding bits
    for (size_t i = 1; i < ext; ++i) bytes[i] = 0xA5;
    bytes[ext + 6] = 0x00;
    bytes[ext + 7] = 0xFF;
    const RtpTcpHead h = parseRtpTcpHead(bytes, f.order);
    ASSERT_EQ(h.kind, Kind::kGood);
    EXPECT_EQ(h.packetBytes, ext + 8 + kPayloadBytes);
  }
}

// Until the whole head (20 + 4*CC bytes) is there, it waits, whatever the bytes so far;
// only a missing extension bit is judged from the first 20.
TEST(RtpTcpFramingTest, AHeadCutShortNeedsMore) {
  for (const Framing& f : kFramings) {
    SCOPED_TRACE(f.name);
    const std::vector<uint8_t> bytes = head(f);
    const size_t headerBytes = 20 + 4 * static_cast<size_t>(f.cc);
    for (size_t n = 0; n < headerBytes; ++n)
      EXPECT_EQ(parseRtpTcpHead({bytes.data(), n}, f.order).kind, Kind::kNeedMore) << n;
    EXPECT_EQ(parseRtpTcpHead({bytes.data(), headerBytes}, f.order).kind, Kind::kGood);
  }
}

}  // namespace
}  // namespace rv
