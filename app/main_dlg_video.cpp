// The video request: its blocking steps on a background work (media service, camera,
// stream), the progress they report, the stream's teardown apart from this thread, and
// the status line's rates while it plays.

#include <QCoreApplication>
#include <QProgressBar>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>

#include "app/main_dlg.h"
#include "app/skin_art.h"
#include "platform/qt/qt_video_widget.h"

namespace rv {

namespace {

// Longer than the RTSP time-out a stream's teardown waits at most.
constexpr auto kStopWaitLimit = std::chrono::seconds(40);

}  // namespace

void CMainDlg::startRequest() {
  report(QJsonObject{{"event", "request"}, {"channel_key", QString::fromStdString(camera_.channelKey)}});
  streamLive_ = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<platform::VideoSurface> window = videoArea_->surface();
  request_ = CBackgroundWork::start([self = this, video = video_, camera = camera_, window, live = streamLive_,
                                     lastStop = stopWork_](CBackgroundWork& work) {
    runRequest(self, work, *video, camera, window, *live, lastStop);
  });
  if (!request_) {
    playedItem_ = nullptr;
    message(QStringLiteral("连接媒体服务失败！"));
  }
}

void CMainDlg::runRequest(CMainDlg* self, CBackgroundWork& work, CVideoControl& video, const CurrentCamera& camera,
                          const std::weak_ptr<platform::VideoSurface>& window, std::atomic<bool>& streamLive,
                          const std::shared_ptr<CBackgroundWork>& lastStop) {
  // The last stream's teardown goes out before this one is asked for (its answer waits at
  // most the RTSP time-out).
  if (lastStop) (void)lastStop->waitFinished(kStopWaitLimit);
  work.post([self] {
    self->progress_->setValue(0);  // not the last request's 90
    self->progress_->show();
    self->videoArea_->hide();
  });
  auto fail = [self, &work](const char16_t* text) {
    work.post([self, text = QString::fromUtf16(text)] {
      self->playedItem_ = nullptr;
      self->progress_->hide();
      self->requestEnded();
      self->message(text);
    });
  };
  auto step = [self, &work](int percent, const char16_t* text) {
    work.post([self, percent, text = QString::fromUtf16(text)] {
      self->setProgress(percent);
      self->setStatusText(text);
    });
  };
  // Abandoned (the dialog went): what the media service added stays for the next request,
  // as after a failure; only a started stream is torn down.
  if (!video.connectMediaService()) return fail(u"连接媒体服务失败！");
  if (work.abandoned()) return;
  step(30, u"连接媒体服务成功（进度：30%）");
  if (!video.openCamera(camera)) return fail(u"打开前端摄象头失败！");
  if (work.abandoned()) return;
  step(60, u"打开前端摄象头成功（进度：60%）");
  if (!video.startTranscodedStream(window, camera.streamParams)) return fail(u"请求视频失败！");
  streamLive.store(true);
  if (work.abandoned()) {
    if (streamLive.exchange(false)) video.stopStream();
    return;
  }
  step(90, u"请求视频成功（进度：90%）");
  work.post([self] {
    // Over the tree the video area stays hidden; the next video view shows it.
    if (self->viewShowsVideo()) self->videoArea_->show();
    self->progress_->hide();
    self->statusTimer_.start();
    if (self->playedItem_) self->playedItem_->setIcon(0, treeIcon(TreeIcon::kPlaying));
    self->playing_ = true;
    self->report(QJsonObject{{"event", "playing"}});
  });
  video.openDeviceControl(camera.channelKey, camera.deviceAddress, static_cast<uint16_t>(camera.devicePort),
                          camera.userName, camera.password);
  work.post([self] { self->requestEnded(); });
}

bool CMainDlg::viewShowsVideo() const { return view_ != MainView::kTree; }

void CMainDlg::requestEnded() { request_.reset(); }

bool CMainDlg::waitForRequest(int timeoutMs) {
  // Blocks for the next event: the request's end comes as one, and so does the time-out.
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.start(timeoutMs);
  while (request_) {
    if (!deadline.isActive()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  QCoreApplication::processEvents();
  return true;
}

std::vector<std::shared_ptr<CBackgroundWork>> CMainDlg::abandonedWorks() const {
  std::vector<std::shared_ptr<CBackgroundWork>> running;
  for (const auto& w : abandoned_)
    if (!w->finished()) running.push_back(w);
  return running;
}

void CMainDlg::stopStreaming(bool emptyStatus, bool atDestruction) {
  statusTimer_.stop();
  if (streamLive_ && streamLive_->exchange(false)) {
    // TEARDOWN waits for its answer: apart from this thread. Pictures still arriving until
    // the player stops are wiped when it has.
    stopWork_ = CBackgroundWork::start([self = this, video = video_, previous = stopWork_](CBackgroundWork& work) {
      if (previous) (void)previous->waitFinished(kStopWaitLimit);
      video->stopStream();
      work.post([self] {
        if (!self->playing_) self->videoArea_->clear();
      });
    });
    if (!stopWork_) video_->stopStream();
  }
  if (atDestruction) return;
  videoArea_->clear();  // black again, not the last picture
  if (playedItem_) playedItem_->setIcon(0, treeIcon(TreeIcon::kChannel));
  playedItem_ = nullptr;
  playing_ = false;
  if (emptyStatus) setStatusText(QString());
  report(QJsonObject{{"event", "stopped"}});
}

void CMainDlg::statusTick() {
  if (view_ != MainView::kSmallVideo && view_ != MainView::kCameraControl) return;
  const long kbps = video_->getBitRateKbps();
  const int fps = video_->getFrameRate();
  setStatusText(QString::asprintf("%ldKbps--%dF/s", kbps, fps));
}

}  // namespace rv
