// The function interface on the process's player: results and the frame rate it reports.

#include "player/player_api.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/memory_video_surface.h"
#include "player/video_player.h"

namespace rv {
namespace {

TEST(PlayerApi, StartStopInputAndFrameRate) {
  ASSERT_EQ(Player_Open(), 0);
  const uint8_t bytes[16] = {};
  EXPECT_EQ(Player_InputData(bytes, sizeof bytes), 1) << "not started";
  auto surface = std::make_shared<platform::MemoryVideoSurface>(platform::SurfaceSize{320, 240});

  // Rates from 1 to 100 are reported as asked; 0, -1 and 101 fall outside and give 5.
  struct Case {
    int32_t asked, reported;
  } cases[] = {{0, 5}, {25, 25}, {-1, 5}, {101, 5}, {100, 100}, {1, 1}};
  // Each pass starts the same player again after a stop, so a stop must leave it ready for another
  // start.
  for (const Case& c : cases) {
    ASSERT_EQ(Player_Start(surface, c.asked), 0) << c.asked;
    EXPECT_EQ(Player_GetFrameRate(), c.reported) << c.asked;
    EXPECT_EQ(Player_InputData(bytes, sizeof bytes), 0);
    // Null or empty input is refused even while the player is started.
    EXPECT_EQ(Player_InputData(nullptr, 4), 1);
    EXPECT_EQ(Player_InputData(bytes, 0), 1);
    EXPECT_EQ(Player_SetRotate(1), 0);
    EXPECT_EQ(Player_EnableDraw(1), 0);
    EXPECT_EQ(Player_Stop(), 0);
    EXPECT_EQ(Player_InputData(bytes, sizeof bytes), 1) << "stopped";
    // The 16 bytes accepted above must not be left over for the next start.
    EXPECT_EQ(videoPlayer().packetBuffer().dataSize(), 0);
    EXPECT_EQ(Player_GetFrameRate(), c.reported) << "kept after the stop";
  }
  // Stopping a stopped player succeeds as well.
  EXPECT_EQ(Player_Stop(), 0) << "twice";
  EXPECT_EQ(Player_Close(), 0);
}

}  // namespace
}  // namespace rv
