#include "media/port_allocator.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace rv {
namespace {

// One test: the allocator is process-wide and its sequence is what is being shown.
TEST(PortAllocatorTest, EvenPortsInTurnThenFromTheStart) {
  EXPECT_EQ(allocateRtpPort(), 4588);
  EXPECT_EQ(allocateRtpPort(), 4590);
  EXPECT_EQ(allocateRtpPort(), 4592);
  int32_t last = 4592;
  for (int32_t i = 3; i < kRtpPortCount; ++i) last = allocateRtpPort();
  EXPECT_EQ(last, 34586);
  EXPECT_EQ(allocateRtpPort(), 4588);

  // From several threads at once every port of one cycle comes out exactly once.
  for (int32_t i = 1; i < kRtpPortCount; ++i) allocateRtpPort();
  std::vector<std::vector<int32_t>> got(4);
  std::vector<std::thread> threads;
  for (auto& g : got)
    threads.emplace_back([&g] {
      for (int32_t i = 0; i < kRtpPortCount / 4; ++i) g.push_back(allocateRtpPort());
    });
  for (auto& t : threads) t.join();
  std::set<int32_t> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kRtpPortCount / 4 * 4));
  EXPECT_EQ(*all.begin(), 4588);
}

}  // namespace
}  // namespace rv
