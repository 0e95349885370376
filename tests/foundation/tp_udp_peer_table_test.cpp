/*
 * Exercises the peer table alone, without sockets, using plain numbers as addresses and ports. A
 * lookup by address and port finds or creates a record, and its key then serves for later lookups.
 * Known and pending records share one size limit but are treated differently once it is reached.
 */
#include "foundation/tp_udp_peer_table.h"

#include <gtest/gtest.h>

namespace rv {
namespace {

TEST(TPUdpPeerTableTest, SameSenderSameRecordOtherPortOtherRecord) {
  TPUdpPeerTable t(4);
  bool added = false;
  TPUdpPeer* a = t.findOrAdd(0x0100007f, 0x3930, TPUdpPeer::kKnown, added);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(added);
  const int32_t key = a->key;
  EXPECT_EQ(t.findOrAdd(0x0100007f, 0x3930, TPUdpPeer::kKnown, added)->key, key);
  // The flag was true from the first call, so a lookup that finds a record must actively reset it.
  EXPECT_FALSE(added);
  EXPECT_NE(t.findOrAdd(0x0100007f, 0x3931, TPUdpPeer::kKnown, added)->key, key);
  EXPECT_EQ(t.size(), 2u);
}

TEST(TPUdpPeerTableTest, FullTableEvictsOldestPendingThenRefuses) {
  TPUdpPeerTable t(3);
  bool added = false;
  const int32_t known = t.findOrAdd(1, 1, TPUdpPeer::kKnown, added)->key;
  const int32_t pendingOld = t.findOrAdd(2, 2, TPUdpPeer::kPending, added)->key;
  const int32_t pendingNew = t.findOrAdd(3, 3, TPUdpPeer::kPending, added)->key;
  // The table holds three records, so this fourth sender takes the place of (2, 2), the older
  // pending one. The known record is older still but stays.
  ASSERT_NE(t.findOrAdd(4, 4, TPUdpPeer::kKnown, added), nullptr);
  EXPECT_EQ(t.find(pendingOld), nullptr);
  EXPECT_NE(t.find(pendingNew), nullptr);
  EXPECT_NE(t.findKnown(known), nullptr);
  // A pending record is visible to find but not to findKnown.
  EXPECT_EQ(t.findKnown(pendingNew), nullptr);
  ASSERT_NE(t.findOrAdd(5, 5, TPUdpPeer::kKnown, added), nullptr);  // evicts pendingNew
  EXPECT_EQ(t.findOrAdd(6, 6, TPUdpPeer::kKnown, added), nullptr);  // all accepted now
  EXPECT_EQ(t.size(), 3u);
  // The evicted sender's address maps nowhere any more: it comes back as a new record.
  EXPECT_TRUE(t.erase(known));
  TPUdpPeer* back = t.findOrAdd(2, 2, TPUdpPeer::kPending, added);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(added);
  // A returning sender gets a fresh key, so a key kept from before the eviction cannot reach the
  // new record.
  EXPECT_NE(back->key, pendingOld);
}

TEST(TPUdpPeerTableTest, ShrinkingDropsTheNewest) {
  TPUdpPeerTable t(8);
  bool added = false;
  const int32_t first = t.findOrAdd(1, 1, TPUdpPeer::kKnown, added)->key;
  for (uint16_t p = 2; p <= 8; ++p) t.findOrAdd(1, p, TPUdpPeer::kKnown, added);
  // Eight records shrink to two at once, and the oldest must be among those left.
  t.setMaxPeers(2);
  EXPECT_EQ(t.size(), 2u);
  EXPECT_NE(t.find(first), nullptr);
}

}  // namespace
}  // namespace rv
