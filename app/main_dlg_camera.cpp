// The camera-control buttons and keys: each press queued in order and sent on the
// camera-command work, after the device connect each command needs.

#include "app/main_dlg.h"

namespace rv {

namespace {

enum CameraButton : int32_t {
  kPanLeft = 3000,
  kTiltUp = 3001,
  kPanRight = 3002,
  kTiltDown = 3003,
  kZoomMinus = 3004,
  kIrisMinus = 3005,
  kFocusMinus = 3006,
  kZoomPlus = 3007,
  kIrisPlus = 3008,
  kFocusPlus = 3009,
};

constexpr int32_t kPtzStep = 3;

// Shown when camera commands pile up behind a device connect that does not answer.
const char16_t* const kCameraBusyText = u"正在连接设备，请稍候。";
enum Direction : int32_t { kUp = 1, kDown = 2, kLeft = 3, kRight = 4 };
enum CameraOp : int32_t { kZoom = 15, kFocus = 16, kIris = 17 };
enum Sense : int32_t { kPlus = 1, kMinus = 2 };

}  // namespace

void CMainDlg::cameraCommand(int32_t id) {
  // The device connect before each command may wait for 20 s twice, and behind the
  // request's own connect: the commands go out in press order on their own work.
  CameraCommands& commands = *cameraCommands_;
  bool refused = false;
  bool startDrain = false;
  {
    std::lock_guard lock(commands.mutex);
    if (commands.pending.size() >= kMaxPendingCameraCommands) {
      refused = true;
    } else {
      commands.pending.emplace_back(camera_, id);
      startDrain = !commands.draining;
      commands.draining = true;
    }
  }
  if (refused) {
    report(QJsonObject{{"event", "busy"}, {"button", id}});
    setStatusText(QString::fromUtf16(kCameraBusyText));
    return;
  }
  if (!startDrain) return;
  cameraWork_ = CBackgroundWork::start([self = this, video = video_, commands = cameraCommands_](CBackgroundWork& w) {
    drainCameraCommands(self, w, *video, *commands);
  });
  if (!cameraWork_) {
    std::lock_guard lock(commands.mutex);
    commands.pending.clear();
    commands.draining = false;
  }
}

void CMainDlg::drainCameraCommands(CMainDlg* self, CBackgroundWork& work, CVideoControl& video,
                                   CameraCommands& commands) {
  for (;;) {
    std::pair<CurrentCamera, int32_t> next;
    {
      std::lock_guard lock(commands.mutex);
      if (commands.pending.empty() || work.abandoned()) {
        commands.draining = false;
        return;
      }
      next = std::move(commands.pending.front());
      commands.pending.pop_front();
    }
    const int32_t id = next.second;
    // What the command came to: 0 once the platform answered it (-1: no such button).
    const int32_t result = sendCameraCommand(video, next.first, id);
    work.post([self, id, result] {
      self->report(QJsonObject{{"event", "camera_command"}, {"button", id}, {"result", result}});
    });
  }
}

bool CMainDlg::cameraCommandsIdle() const {
  std::lock_guard lock(cameraCommands_->mutex);
  return !cameraCommands_->draining;
}

int32_t CMainDlg::sendCameraCommand(CVideoControl& video, const CurrentCamera& camera, int32_t id) {
  video.openDeviceControl(camera.channelKey, camera.deviceAddress, static_cast<uint16_t>(camera.devicePort),
                          camera.userName, camera.password);
  switch (id) {
    case kPanLeft:
      return video.ptzMove(kLeft, kPtzStep);
    case kTiltUp:
      return video.ptzMove(kUp, kPtzStep);
    case kPanRight:
      return video.ptzMove(kRight, kPtzStep);
    case kTiltDown:
      return video.ptzMove(kDown, kPtzStep);
    case kZoomMinus:
      return video.cameraOperation(kZoom, kMinus);
    case kIrisMinus:
      return video.cameraOperation(kIris, kMinus);
    case kFocusMinus:
      return video.cameraOperation(kFocus, kMinus);
    case kZoomPlus:
      return video.cameraOperation(kZoom, kPlus);
    case kIrisPlus:
      return video.cameraOperation(kIris, kPlus);
    case kFocusPlus:
      return video.cameraOperation(kFocus, kPlus);
    default:
      return -1;
  }
}

void CMainDlg::keyPressed(int key) {
  // In full screen the picture is turned a quarter, so the keys turn with it.
  int32_t id = 0;
  if (view_ == MainView::kCameraControl) {
    switch (key) {
      case Qt::Key_Left:
        id = kPanLeft;
        break;
      case Qt::Key_Up:
        id = kTiltUp;
        break;
      case Qt::Key_Right:
        id = kPanRight;
        break;
      case Qt::Key_Down:
        id = kTiltDown;
        break;
      default:
        break;
    }
  } else if (view_ == MainView::kFullScreen) {
    switch (key) {
      case Qt::Key_Left:
        id = kTiltUp;
        break;
      case Qt::Key_Up:
        id = kPanRight;
        break;
      case Qt::Key_Right:
        id = kTiltDown;
        break;
      case Qt::Key_Down:
        id = kPanLeft;
        break;
      default:
        break;
    }
  }
  if (id != 0) cameraCommand(id);
}

}  // namespace rv
