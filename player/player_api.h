#pragma once
// The function interface of the process's one video player. Player_Open once, then per
// stream Player_Start, any number of Player_InputData, Player_Stop; Player_Close once at
// the end. Player_SetRotate, Player_EnableDraw and Player_GetFrameRate at any time.
// Results: 0 success, 1 refusal (Player_Open: the XviD create result).

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/video_surface.h"

namespace rv {

class CVideoPlayer;

// The process-wide player behind these functions.
CVideoPlayer& videoPlayer();

int32_t Player_Open();
int32_t Player_Close();
// 1 when the bytes were refused (null, empty, player stopped, packet buffer full).
int32_t Player_InputData(const uint8_t* data, size_t length);
// The configured frame rate (not a measured one).
int32_t Player_GetFrameRate();
// 0 started, 1 failed. A frame rate of 0 or below, or above 100, plays at 5.
int32_t Player_Start(std::weak_ptr<platform::VideoSurface> window, int32_t fps);
int32_t Player_SetRotate(int32_t flag);
int32_t Player_Stop();
int32_t Player_EnableDraw(int32_t flag);

}  // namespace rv
