// The packet buffer's block accounting: full blocks of exactly 4,096 bytes, the limit on
// new blocks, reuse through the free list and what a refused append keeps.

#include "player/packet_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace rv {
namespace {

// Values run up from `first` and wrap from 255 to 0, so the pattern repeats every 256 bytes and a
// byte lost or shifted within a block shows in a memcmp.
std::vector<uint8_t> counting(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// For an empty buffer, bytes = fullBlocks * 4096 + currentFill; 10000 gives 2 * 4096 + 1808.
struct AppendCase {
  size_t bytes;
  size_t fullBlocks;
  size_t currentFill;
};

class PacketBufferAppend : public ::testing::TestWithParam<AppendCase> {};

TEST_P(PacketBufferAppend, FullBlocksAndRemainder) {
  CDataBuffer buffer(32, 128);
  const auto data = counting(GetParam().bytes);
  ASSERT_TRUE(buffer.append(data.data(), data.size()));
  EXPECT_EQ(buffer.fullBlocks(), GetParam().fullBlocks);
  EXPECT_EQ(buffer.hasFullBlocks(), GetParam().fullBlocks > 0);
  EXPECT_EQ(buffer.currentFill(), GetParam().currentFill);
  EXPECT_EQ(buffer.dataSize(), int64_t(GetParam().bytes));
}

// The sizes sit around the block edge: 4095 stays one byte short of a full block, 4096 leaves a
// fill of 0, and 8193 spills one byte into a third block.
INSTANTIATE_TEST_SUITE_P(Sizes, PacketBufferAppend,
                         ::testing::Values(AppendCase{10000, 2, 1808}, AppendCase{4096, 1, 0},
                                           AppendCase{4095, 0, 4095}, AppendCase{1, 0, 1}, AppendCase{8193, 2, 1}));

// Appends of 1400 bytes do not line up with blocks: the third one puts 1296 bytes into the first
// block and 104 into the second. The last 7 bytes still count in dataSize(), but frontBlock()
// gives out full blocks only.
TEST(PacketBuffer, BlocksKeepByteOrderAcrossSmallAppends) {
  CDataBuffer buffer(32, 128);
  const auto data = counting(3 * 4096 + 7, 3);
  for (size_t at = 0; at < data.size(); at += 1400)
    ASSERT_TRUE(buffer.append(data.data() + at, std::min<size_t>(1400, data.size() - at)));
  for (size_t b = 0; b < 3; ++b) {
    const uint8_t* front = buffer.frontBlock();
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(std::memcmp(front, data.data() + b * 4096, 4096), 0) << "block " << b;
    buffer.popFront();
  }
  EXPECT_EQ(buffer.frontBlock(), nullptr);
  EXPECT_EQ(buffer.dataSize(), 7);
}

TEST(PacketBuffer, RefusesWhenHalfTheFullLimitIsFullAndReusesAPoppedBlock) {
  CDataBuffer buffer(32, 128);
  const auto block = counting(4096);
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(buffer.append(block.data(), block.size())) << i;
  EXPECT_EQ(buffer.fullBlocks(), 64u);
  // With 64 blocks full, half of 128, even one byte needs a new block, so nothing is stored and
  // the size stays put.
  EXPECT_FALSE(buffer.append(block.data(), 1));
  EXPECT_EQ(buffer.dataSize(), 64 * 4096);

  // The popped block goes to the free list, and the next append takes it from there: the free
  // count goes from 1 to 0.
  buffer.popFront();
  EXPECT_EQ(buffer.freeBlocks(), 1u);
  ASSERT_TRUE(buffer.append(block.data(), 10));
  EXPECT_EQ(buffer.freeBlocks(), 0u);
  EXPECT_EQ(buffer.currentFill(), 10u);
}

TEST(PacketBuffer, RefusedAppendKeepsWhatItStored) {
  CDataBuffer buffer(32, 128);
  const auto block = counting(4096);
  for (int i = 0; i < 63; ++i) ASSERT_TRUE(buffer.append(block.data(), block.size()));
  ASSERT_TRUE(buffer.append(block.data(), 100));  // the 64th block, being filled
  // Of these 5000 bytes, 3996 complete the 64th block and the other 1004 are refused. A false
  // result can therefore still mean stored bytes, and sending the whole input again would repeat
  // them.
  const auto more = counting(5000, 7);
  EXPECT_FALSE(buffer.append(more.data(), more.size()));
  EXPECT_EQ(buffer.fullBlocks(), 64u);
  EXPECT_EQ(buffer.dataSize(), 64 * 4096);
  for (int i = 0; i < 63; ++i) buffer.popFront();
  const uint8_t* last = buffer.frontBlock();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(std::memcmp(last + 100, more.data(), 4096 - 100), 0);
}

TEST(PacketBuffer, PoppingFortyKeepsThirtyTwoFree) {
  CDataBuffer buffer(32, 128);
  const auto block = counting(4096);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(buffer.append(block.data(), block.size()));
  // The free list holds at most 32 blocks, so 8 of the 40 popped ones are not kept.
  for (int i = 0; i < 40; ++i) buffer.popFront();
  EXPECT_EQ(buffer.freeBlocks(), 32u);
  EXPECT_EQ(buffer.fullBlocks(), 0u);
  EXPECT_EQ(buffer.dataSize(), 0);
  buffer.popFront();  // nothing to pop
  EXPECT_EQ(buffer.freeBlocks(), 32u);
}

TEST(PacketBuffer, ClearDropsEveryBlockAndTheOneBeingFilled) {
  CDataBuffer buffer(32, 128);
  const auto data = counting(3 * 4096 + 50);
  ASSERT_TRUE(buffer.append(data.data(), data.size()));
  // Puts one block on the free list first, so that the check below shows clear() emptying that
  // list too.
  buffer.popFront();
  buffer.clear();
  EXPECT_FALSE(buffer.hasFullBlocks());
  EXPECT_EQ(buffer.freeBlocks(), 0u);
  EXPECT_EQ(buffer.currentFill(), 0u);
  EXPECT_EQ(buffer.dataSize(), 0);
  // The next bytes start a fresh block: nothing of the old stream comes in front.
  ASSERT_TRUE(buffer.append(data.data() + 100, 4096));
  ASSERT_NE(buffer.frontBlock(), nullptr);
  EXPECT_EQ(std::memcmp(buffer.frontBlock(), data.data() + 100, 4096), 0);
}

}  // namespace
}  // namespace rv
