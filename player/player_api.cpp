/*
 * Plain functions forward to one shared CVideoPlayer, so calls from anywhere act on the same
 * playback state. Some pass the player's result through, while others return a fixed 0.
 */
#include "player/player_api.h"

#include <utility>

#include "player/video_player.h"

namespace rv {

namespace {

// The nominal renderer size; the renderer follows the pictures it is given.
constexpr int32_t kNominalWidth = 320;
constexpr int32_t kNominalHeight = 240;

}  // namespace

// The player is constructed on the first call, and the language makes that initialization safe
// between threads.
CVideoPlayer& videoPlayer() {
  static CVideoPlayer player;
  return player;
}

int32_t Player_Open() { return videoPlayer().openDecoders(0, 0); }

int32_t Player_Close() {
  videoPlayer().close();
  return 0;
}

int32_t Player_InputData(const uint8_t* data, size_t length) { return videoPlayer().inputData(data, length); }

int32_t Player_GetFrameRate() { return videoPlayer().frameRate(); }

int32_t Player_Start(std::weak_ptr<platform::VideoSurface> window, int32_t fps) {
  const int32_t rc = videoPlayer().start(nullptr, std::move(window), kNominalWidth, kNominalHeight, fps);
  // Any result other than kStarted becomes 1, so callers cannot tell failure causes apart.
  return rc == CVideoPlayer::kStarted ? 0 : 1;
}

int32_t Player_SetRotate(int32_t flag) {
  videoPlayer().setRotate(flag);
  return 0;
}

// The result of stop is discarded, so 0 carries no information about it.
int32_t Player_Stop() {
  (void)videoPlayer().stop();
  return 0;
}

int32_t Player_EnableDraw(int32_t flag) {
  videoPlayer().enableDraw(flag);
  return 0;
}

}  // namespace rv
