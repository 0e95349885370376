#pragma once
// The main window after login: one full-screen dialog that shows, by its view, the small
// video with the main buttons (0), the device tree (1), the video with the camera-control
// buttons (2), or the video alone over the whole screen (4). Drawn from skin pictures in
// the design the login dialog chose. Owns the device catalogue, the video control object,
// the tree and the state of the live video.
//
// Threads: the user-interface thread, except the video-request worker, which runs the
// request's blocking steps and hands every change of the dialog back to this thread. Only
// one request runs at a time; the dialog waits for it before it goes away.

#include <QDialog>
#include <QImage>
#include <QJsonObject>
#include <QTimer>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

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
  bool requestRunning() const { return requestRunning_.load(); }
  bool treeFilled() const { return treeFilled_; }
  const CurrentCamera& currentCamera() const { return camera_; }
  CVideoControl& videoControl() { return *video_; }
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
  bool addChannelNodes(const std::u16string& deviceId);
  void stopStreaming(bool emptyStatus, bool atDestruction);
  void startRequest();
  void runRequest(CurrentCamera camera, std::weak_ptr<platform::VideoSurface> window);
  void requestEnded();
  void cameraCommand(int32_t id);
  void setStatusText(const QString& text);
  void setProgress(int value);
  void message(const QString& text);
  void report(const QJsonObject& record);
  void shutdown();
  // Runs `change` on the user-interface thread (from the worker).
  void post(std::function<void()> change);

  MainDlgOptions options_;
  const MainLayout& layout_;
  CScreenCanvas canvas_;
  CDeviceCatalog catalog_;
  std::function<CDataStore*()> store_;
  std::unique_ptr<CVideoControl> video_;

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

  std::thread worker_;                       // the video request; joined on this thread
  std::atomic<bool> requestRunning_{false};  // set here, cleared by the worker's last change
};

}  // namespace rv
