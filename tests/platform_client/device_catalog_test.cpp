#include "platform_client/device_catalog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/str_conv.h"
#include "tests/support/debug_capture.h"

namespace rv {
namespace {

std::vector<uint8_t> device(const std::string& id, int32_t port = 0) {
  std::vector<uint8_t> r(292, 0);
  std::memcpy(r.data(), id.data(), std::min<size_t>(id.size(), 64));
  for (int i = 0; i < 4; ++i) r[288 + i] = static_cast<uint8_t>(port >> (8 * i));
  return r;
}

std::vector<uint8_t> channel(int32_t number, const std::string& name) {
  std::vector<uint8_t> r(104, 0);
  for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(number >> (8 * i));
  std::memcpy(r.data() + 4, name.data(), name.size());
  return r;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(DeviceCatalogTest, WholeRecordsOnly) {
  struct Case {
    size_t extra;
    size_t devices;
  };
  for (const Case& c : {Case{0, 2}, Case{1, 0}}) {
    CDataStore store;
    auto body = join({device("b"), device("a")});
    body.resize(body.size() + c.extra);
    store.setDevices(body);
    CDeviceCatalog catalog;
    catalog.loadDevices(store);
    EXPECT_EQ(catalog.getMap().size(), c.devices) << body.size();
  }
}

TEST(DeviceCatalogTest, KeyOrderAndPlatformOrderBothKept) {
  CDataStore store;
  // "仓库" and "东门" in GBK. Keys compare by UTF-16 code unit: "Z9" < 东 (U+4E1C) < 仓 (U+4ED3),
  // which is not the GBK byte order (仓 B2D6 < 东 B6AB).
  store.setDevices(join({device("\xB2\xD6\xBF\xE2"), device("\xB6\xAB\xC3\xC5"), device("Z9")}));
  CDeviceCatalog catalog;
  catalog.loadDevices(store);
  std::vector<std::u16string> keys;
  for (const auto& [k, v] : catalog.getMap()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"Z9", u"东门", u"仓库"}));
  EXPECT_EQ(catalog.platformOrder(), (std::vector<std::u16string>{u"仓库", u"东门", u"Z9"}));
}

// A device whose id is not all code page 936 is entered, not left out: its key keeps the
// stray bytes as escapes (two such ids stay two devices), a debug line names the record,
// and the key converts back to the id's bytes for the channel query.
TEST(DeviceCatalogTest, IdOutsideTheCodePageIsEnteredWithATrace) {
  test::DebugCapture debug;
  CDataStore store;
  const std::string strayLead = "NVR\x81";           // a lead byte with nothing behind it
  const std::string badTrail = "\xB6\xAB\x81\x20x";  // 东, then a lead byte before a blank
  store.setDevices(join({device(strayLead), device("ok"), device(badTrail)}));
  CDeviceCatalog catalog;
  catalog.loadDevices(store);
  ASSERT_EQ(catalog.getMap().size(), 3u);
  const std::vector<std::u16string> order = catalog.platformOrder();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], u"NVR\xDC81");
  EXPECT_EQ(order[2], u"\u4E1C\xDC81 x");
  EXPECT_EQ(toAnsiString(order[0]), strayLead);
  EXPECT_EQ(toAnsiString(order[2]), badTrail);
  EXPECT_EQ(catalog.findDevice(order[2])->record.deviceId, badTrail);
  EXPECT_TRUE(debug.contains("device record 0: id 4e565281 is not all in the system code page; 1 bytes kept"));
  EXPECT_TRUE(debug.contains("device record 2: id b6ab812078"));
}

TEST(DeviceCatalogTest, RepeatedIdKeepsTheFirst) {
  CDataStore store;
  store.setDevices(join({device("x", 1), device("x", 2)}));
  CDeviceCatalog catalog;
  catalog.loadDevices(store);
  ASSERT_EQ(catalog.getMap().size(), 1u);
  EXPECT_EQ(catalog.findDevice(u"x")->record.devicePort, 1);
  EXPECT_EQ(catalog.platformOrder().size(), 1u);
}

TEST(DeviceCatalogTest, ChannelsReplaceOnlyWithWholeRecords) {
  CDataStore store;
  store.setDevices(device("d"));
  CDeviceCatalog catalog;
  catalog.loadDevices(store);
  store.setChannels(join({channel(2, "\xB4\xF3\xCC\xFC"), channel(1, "b")}));  // "大厅"
  ASSERT_EQ(catalog.loadChannels(u"d", store), CDeviceCatalog::kDeviceKnown);
  const DeviceEntry* e = catalog.findDevice(u"d");
  ASSERT_EQ(e->channelCount(), 2);
  EXPECT_EQ(e->channels[0].channelNumber, 2);  // the platform's order
  EXPECT_EQ(e->channels[0].channelName, "\xB4\xF3\xCC\xFC");

  for (size_t size : {size_t{0}, size_t{105}}) {
    store.setChannels(std::vector<uint8_t>(size, 1));
    EXPECT_EQ(catalog.loadChannels(u"d", store), CDeviceCatalog::kDeviceKnown) << size;
    EXPECT_EQ(catalog.findDevice(u"d")->channelCount(), 2) << size;
  }
  EXPECT_EQ(catalog.loadChannels(u"nope", store), CDeviceCatalog::kDeviceUnknown);
}

TEST(DeviceCatalogTest, WithoutTheProcessStoreNothingLoads) {
  CDataStore::destroyInstance();
  CDeviceCatalog catalog;
  catalog.loadDevices();
  EXPECT_TRUE(catalog.getMap().empty());
  EXPECT_EQ(catalog.loadChannels(u"d"), CDeviceCatalog::kDeviceUnknown);
}

TEST(DeviceCatalogTest, ClearEmptiesBoth) {
  CDataStore store;
  store.setDevices(device("d"));
  CDeviceCatalog catalog;
  catalog.loadDevices(store);
  catalog.clear();
  EXPECT_TRUE(catalog.getMap().empty());
  EXPECT_TRUE(catalog.platformOrder().empty());
}

}  // namespace
}  // namespace rv
