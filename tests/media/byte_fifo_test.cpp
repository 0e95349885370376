/*
 * Tests a fixed-size byte buffer that is filled at the back and consumed from the front. Unread
 * bytes stay contiguous from head, and they are moved to the start only when a new chunk would not
 * fit behind them.
 */
#include "media/byte_fifo.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "tests/support/debug_capture.h"

namespace rv {
namespace {

// The values wrap after 255, so element i is (start + i) modulo 256.
std::vector<uint8_t> counting(size_t n, uint8_t start = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

TEST(ByteFifoTest, EmptyFifoTakesOneByteLessThanItsSize) {
  {
    CFifoBuffer f;
    // One byte of the storage stays reserved for the zero kept after the data, so this is the
    // largest chunk that fits.
    std::vector<uint8_t> big(CFifoBuffer::kBytes - 1, 0x55);
    EXPECT_EQ(f.append(big.data(), static_cast<int32_t>(big.size())), CFifoBuffer::kOk);
    EXPECT_EQ(f.length(), CFifoBuffer::kBytes - 1);
    EXPECT_EQ(f.head()[f.length()], 0);  // the closing zero
  }
  CFifoBuffer f;
  const auto small = counting(10);
  ASSERT_EQ(f.append(small.data(), 10), CFifoBuffer::kOk);
  std::vector<uint8_t> big(CFifoBuffer::kBytes, 1);
  test::DebugCapture capture;
  EXPECT_EQ(f.append(big.data(), static_cast<int32_t>(big.size())), CFifoBuffer::kFailed);
  EXPECT_TRUE(capture.contains("warning: drop fifo-Buffer data, due to length-exceed."));
  EXPECT_EQ(f.length(), 0);  // the held bytes went too
}

TEST(ByteFifoTest, CompactsOnlyWhenTheChunkDoesNotFitBehind) {
  CFifoBuffer f;
  std::vector<uint8_t> first(200000, 0xAA);
  ASSERT_EQ(f.append(first.data(), static_cast<int32_t>(first.size())), 0);
  ASSERT_EQ(f.consume(150000), 0);
  const uint8_t* before = f.head();
  const auto tail = counting(1000, 3);
  ASSERT_EQ(f.append(tail.data(), 1000), 0);
  EXPECT_EQ(f.head(), before);  // still fitted behind the fill level
  const auto more = counting(70000, 9);
  ASSERT_EQ(f.append(more.data(), 70000), 0);
  // 50000 + 1000 unread bytes remain after 150000 consumed ones; the 70000 new bytes fit only once
  // that front gap is reclaimed.
  EXPECT_LT(f.head(), before);  // moved to the start
  ASSERT_EQ(f.length(), 50000 + 1000 + 70000);
  EXPECT_EQ(f.head()[0], 0xAA);
  EXPECT_EQ(f.head()[50000], 3);
  EXPECT_EQ(f.head()[51000], 9);
  // 9 + 69999 = 70008, which wraps to 120 in a byte.
  EXPECT_EQ(f.head()[51000 + 69999], static_cast<uint8_t>(9 + 69999));
}

TEST(ByteFifoTest, ConsumeRefusesNegativeAndPastTheUnread) {
  CFifoBuffer f;
  const auto b = counting(8);
  ASSERT_EQ(f.append(b.data(), 8), 0);
  EXPECT_EQ(f.consume(-1), CFifoBuffer::kFailed);
  EXPECT_EQ(f.consume(9), CFifoBuffer::kFailed);
  // Both refused calls left the data alone, so all eight bytes can still be consumed.
  EXPECT_EQ(f.consume(8), CFifoBuffer::kOk);
  EXPECT_EQ(f.length(), 0);
  EXPECT_EQ(f.append(nullptr, -3), CFifoBuffer::kFailed);
}

}  // namespace
}  // namespace rv
