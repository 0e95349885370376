#pragma once
// The main window after login: one full-screen dialog that shows, by its view, the small
// video with the main buttons (0), the device tree (1), the video with the camera-control
// buttons (2), or the video alone over the whole screen (4). Drawn from skin pictures in
// the design the login dialog chose. Owns the device catalogue, the video control object,
// the tree and the state of the live video.
//
// Threads: the user-interface thread, except the background works that run what may wait
// on the network: a device's channel query, the video request's steps, a stream's stop
// (its TEARDOWN), and the camera commands with their device connect. Each hands every
// change of the dialog back to this thread. Only one request runs at a time. The dialog
// never waits for a work: when it goes while one still runs, it abandons it; the work
// then closes what it opened (the stream's teardown) and ends the video control object,
// which it shares, by itself.

#include <QDialog>
#include <QImage>
#include <QJsonObject>
#include <QTimer>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/background_work.h"
#include "app/current_camera.h"
#include "app/screen_canvas.h"
#include "app/screen_layout.h"
#include "app/video_control.h"
#include "platform_client/device_catalog.h"

class QLabel;
class QProgressBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace rv {

class CSkinButton;
namespace platform {
class QtVideoWidget;
}

struct MainDlgOptions {
  QSize screen{480, 640};
  ScreenDesign design = ScreenDesign::k480;
  // How a message reaches the user; empty: a message box with an OK button.
  std::function<void(const QString&)> showMessage;
  // Receives one record per visible change (view, progress, status, tree, playing).
  std::function<void(const QJsonObject&)> report;
};

enum class MainView : int32_t { kSmallVideo = 0, kTree = 1, kCameraControl = 2, kFullScreen = 4 };

class CMainDlg : public QDialog {
 public:
  static constexpr int kStatusTimerMs = 1000;
  // Camera commands waiting behind a device connect; a press beyond this is refused.
  static constexpr size_t kMaxPendingCameraCommands = 4;

  CMainDlg(MainDlgOptions options, VideoBackends backends, QWidget* parent = nullptr);
  ~CMainDlg() override;

  // Commands of the buttons (2000..2004, 3000..3009).
  void command(int32_t id);
  // A tap on the video area.
  void videoTapped();
  // A key press (before the focused control sees it).
  void keyPressed(int key);
  // Double-click on the tree, or the open button in the tree view.
  void openSelectedNode();
  // One tick of the status timer.
  void statusTick();

  MainView view() const { return view_; }
  bool playing() const { return playing_; }
  bool requestRunning() const { return request_ != nullptr; }
  // A device's channels are being asked for (the node gets them when the answer arrives).
  bool channelQueryRunning() const { return channelQuery_ != nullptr; }
  bool treeFilled() const { return treeFilled_; }
  const CurrentCamera& currentCamera() const { return camera_; }
  CVideoControl& videoControl() { return *video_; }
  // The works this dialog abandoned when it went and that have not finished: the end of
  // the program gives them a short grace time to close what they opened.
  std::vector<std::shared_ptr<CBackgroundWork>> abandonedWorks() const;
  // True once every camera command pressed so far has been sent.
  bool cameraCommandsIdle() const;
  // True once the last stopped stream has been torn down.
  bool streamStopped() const { return !stopWork_ || stopWork_->finished(); }
  QTreeWidget* tree() const { return tree_; }
  QLabel* statusText() const { return status_; }
  QProgressBar* progressBar() const { return progress_; }
  platform::QtVideoWidget* videoArea() const { return videoArea_; }
  QTreeWidgetItem* playedItem() const { return playedItem_; }
  bool statusTimerActive() const { return statusTimer_.isActive(); }
  CSkinButton* button(int32_t id) const;
  // Waits (running queued changes) until no video request runs; false after timeoutMs.
  bool waitForRequest(int timeoutMs);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void done(int result) override;

 private:
  void makeControls();
  void setView(MainView view);
  void layOutView();
  void fillTree();
  void openNode(QTreeWidgetItem* item);
  void openDevice(QTreeWidgetItem* item);
  void openChannel(QTreeWidgetItem* item);
  void channelsQueried(const QString& deviceId, bool ok);
  bool addChannelNodes(const std::u16string& deviceId);
  void stopStreaming(bool emptyStatus, bool atDestruction);
  void startRequest();
  // The request's steps, on its work; `self` is used only inside posted changes.
  static void runRequest(CMainDlg* self, CBackgroundWork& work, CVideoControl& video, const CurrentCamera& camera,
                         const std::weak_ptr<platform::VideoSurface>& window, std::atomic<bool>& streamLive,
                         const std::shared_ptr<CBackgroundWork>& lastStop);
  void requestEnded();
  bool viewShowsVideo() const;
  void cameraCommand(int32_t id);
  struct CameraCommands;
  static void drainCameraCommands(CMainDlg* self, CBackgroundWork& work, CVideoControl& video,
                                  CameraCommands& commands);
  // Sends one camera command on the camera-command work; the command's result.
  static int32_t sendCameraCommand(CVideoControl& video, const CurrentCamera& camera, int32_t id);
  void setStatusText(const QString& text);
  void setProgress(int value);
  void message(const QString& text);
  void report(const QJsonObject& record);
  void shutdown();

  MainDlgOptions options_;
  const MainLayout& layout_;
  CScreenCanvas canvas_;
  CDeviceCatalog catalog_;
  std::function<CDataStore*()> store_;
  // Shared with the background works, which may still use it after the dialog went.
  std::shared_ptr<CVideoControl> video_;

  QImage mainNormal_, mainPressed_, cameraNormal_, cameraPressed_;
  QTreeWidget* tree_ = nullptr;
  platform::QtVideoWidget* videoArea_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
  std::array<CSkinButton*, kMainButtonCount> mainButtons_{};
  std::array<CSkinButton*, kCameraButtonCount> cameraButtons_{};
  QTimer statusTimer_;

  CurrentCamera camera_;
  MainView view_ = MainView::kCameraControl;
  bool playing_ = false;
  QTreeWidgetItem* playedItem_ = nullptr;
  bool treeFilled_ = false;
  bool shutDown_ = false;

  // The running video request (null when none), and whether the stream it started is
  // still to be torn down: whoever takes the mark first, the request or this dialog,
  // tears it down, so it is done once, without waiting for the other.
  std::shared_ptr<CBackgroundWork> request_;
  std::shared_ptr<std::atomic<bool>> streamLive_;
  // The last stream stop: its TEARDOWN may wait for an answer, so it runs apart, and the
  // next request waits for it before it asks for a stream.
  std::shared_ptr<CBackgroundWork> stopWork_;
  // The running channel query (null when none) and the device it asks for.
  std::shared_ptr<CBackgroundWork> channelQuery_;
  QString queriedDevice_;

  // Camera commands in press order, sent one by one on their own work.
  struct CameraCommands {
    std::mutex mutex;
    std::deque<std::pair<CurrentCamera, int32_t>> pending;  // guarded by mutex
    bool draining = false;                                  // guarded by mutex
  };
  std::shared_ptr<CameraCommands> cameraCommands_ = std::make_shared<CameraCommands>();
  std::shared_ptr<CBackgroundWork> cameraWork_;  // the last one started
  std::vector<std::shared_ptr<CBackgroundWork>> abandoned_;
};

}  // namespace rv
