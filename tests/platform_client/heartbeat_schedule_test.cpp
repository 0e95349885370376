#include "platform_client/heartbeat_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace rv {
namespace {

// Passes (1-based) in which a heartbeat goes out, for a run of connected/disconnected passes.
std::vector<int> sends(const std::vector<bool>& connected) {
  CHeartbeatSchedule s;
  std::vector<int> out;
  for (size_t i = 0; i < connected.size(); ++i)
    if (s.pass(connected[i])) out.push_back(static_cast<int>(i + 1));
  return out;
}

TEST(HeartbeatScheduleTest, FirstIn101stConnectedPassThenEvery100) {
  EXPECT_EQ(sends(std::vector<bool>(100, true)), std::vector<int>{});
  EXPECT_EQ(sends(std::vector<bool>(101, true)), std::vector<int>{101});
  EXPECT_EQ(sends(std::vector<bool>(301, true)), (std::vector<int>{101, 201, 301}));
}

TEST(HeartbeatScheduleTest, DisconnectedPassesNeitherCountNorReset) {
  std::vector<bool> run(50, true);
  run.insert(run.end(), 30, false);
  run.insert(run.end(), 51, true);  // connected passes 51..101 are passes 81..131
  EXPECT_EQ(sends(run), std::vector<int>{131});
  EXPECT_EQ(sends(std::vector<bool>(500, false)), std::vector<int>{});
}

}  // namespace
}  // namespace rv
