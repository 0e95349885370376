/*
 * Decodes device, channel and service address records from bytes placed by hand and checks that
 * each field comes from its own offset. Numbers are stored low byte first, and texts end at a zero
 * or at the end of their field.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "platform_client/channel_record.h"
#include "platform_client/device_record.h"
#include "platform_client/service_address.h"

namespace rv {
namespace {

void put32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(PlatformRecordsTest, DeviceRecordFieldsAtTheirOffsets) {
  std::array<uint8_t, 292> raw{};
  std::memcpy(&raw[0], "\xB6\xAB\xC3\xC5", 4);  // "东门"
  std::memcpy(&raw[64], "usr", 3);
  std::memcpy(&raw[128], "pw", 2);
  std::memset(&raw[192], 'c', 32);  // no terminator: the field's end stops it
  std::memcpy(&raw[224], "10.0.0.9", 8);
  put32(&raw[288], 0xFFFFFFFE);
  const DeviceRecord d = DeviceRecord::decode(raw);
  EXPECT_EQ(d.deviceId, "\xB6\xAB\xC3\xC5");
  EXPECT_EQ(d.userName, "usr");
  EXPECT_EQ(d.password, "pw");
  EXPECT_EQ(d.cameraIdBase, std::string(32, 'c'));
  EXPECT_EQ(d.deviceAddress, "10.0.0.9");
  EXPECT_EQ(d.devicePort, -2);
}

TEST(PlatformRecordsTest, ChannelRecordAndStreamParams) {
  std::array<uint8_t, 104> raw{};
  put32(&raw[0], 7);
  // All 68 bytes are filled, so a reader that ran past the field would pick up the 0xAB at offset
  // 72.
  std::memset(&raw[4], 'n', 68);
  raw[72] = 0xAB;
  raw[73] = raw[74] = raw[75] = 0xFF;  // not read
  // Seven words at offsets 76 to 100 complete the 104 bytes. Their distinct values, 100 to 106,
  // expose swapped fields.
  for (int i = 0; i < 7; ++i) put32(&raw[76 + 4 * i], 100 + i);
  const ChannelRecord c = ChannelRecord::decode(raw);
  EXPECT_EQ(c.channelNumber, 7);
  EXPECT_EQ(c.channelName, std::string(68, 'n'));
  const StreamParams expected{0xAB, 100, 101, 102, 103, 104, 105, 106};
  EXPECT_EQ(c.streamParams, expected);
}

TEST(PlatformRecordsTest, ServiceAddressTextIsUnsignedDotted) {
  // The port is stored low byte first: 2A 1E is 0x1E2A, or 7722.
  const uint8_t raw[8] = {192, 168, 255, 0, 0x2A, 0x1E, 0, 0};
  const ServiceAddress a = ServiceAddress::decode(raw);
  EXPECT_EQ(a.addressText(), "192.168.255.0");
  EXPECT_EQ(a.port, 7722);
}

}  // namespace
}  // namespace rv
