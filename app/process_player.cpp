/*
 * Forwards the player interface to the process-wide Player_ functions and hands their result codes
 * back unchanged; the adapter has no state of its own, so two of these objects would still drive
 * the same one player.
 */
#include "app/player_port.h"
#include "player/player_api.h"

namespace rv {

namespace {

class CProcessPlayer final : public IPlayerPort {
 public:
  int32_t open() override { return Player_Open(); }
  int32_t close() override { return Player_Close(); }
  // The surface goes on as a weak pointer, so this call takes no share in the window's lifetime.
  int32_t start(std::weak_ptr<platform::VideoSurface> window, int32_t fps) override {
    return Player_Start(std::move(window), fps);
  }
  int32_t stop() override { return Player_Stop(); }
  int32_t inputData(const uint8_t* data, size_t length) override { return Player_InputData(data, length); }
  int32_t frameRate() override { return Player_GetFrameRate(); }
  int32_t setRotate(int32_t on) override { return Player_SetRotate(on); }
  int32_t enableDraw(int32_t on) override { return Player_EnableDraw(on); }
};

}  // namespace

std::unique_ptr<IPlayerPort> makeProcessPlayer() { return std::make_unique<CProcessPlayer>(); }

}  // namespace rv
