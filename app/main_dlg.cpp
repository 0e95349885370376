#include "app/main_dlg.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QThread>
#include <QTreeWidget>
#include <chrono>

#include "app/qt_text.h"
#include "app/skin_art.h"
#include "app/skin_button.h"
#include "platform/qt/qt_video_widget.h"
#include "platform_client/data_store.h"

namespace rv {

namespace {

enum Button : int32_t {
  kOpenVideo = 2000,
  kTreeView = 2001,
  kCameraView = 2002,
  kFullScreenButton = 2003,
  kCloseButton = 2004,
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

// Node records, kept in the tree items' data.
constexpr int kRoleKind = Qt::UserRole;           // 0 device, 1 channel; absent on the root
constexpr int kRoleDevice = Qt::UserRole + 1;     // device node: its id (wide text)
constexpr int kRoleNotLoaded = Qt::UserRole + 2;  // device node: channels not added yet
constexpr int kRoleChannel = Qt::UserRole + 3;    // channel node: its number
constexpr int kRoleIndex = Qt::UserRole + 4;      // channel node: index in the device's channels
constexpr int kKindDevice = 0;
constexpr int kKindChannel = 1;

constexpr int32_t kPtzStep = 3;

// Shown when a channel is chosen while the last request still runs.
// Longer than the RTSP time-out a stream's teardown waits at most.
constexpr auto kStopWaitLimit = std::chrono::seconds(40);

const char16_t* const kBusyText = u"视频请求尚未结束，请稍候。";
// Shown when another device is opened while one's channels are still being asked for.
const char16_t* const kQueryBusyText = u"正在获取数据，请稍候。";
// Shown when camera commands pile up behind a device connect that does not answer.
const char16_t* const kCameraBusyText = u"正在连接设备，请稍候。";
enum Direction : int32_t { kUp = 1, kDown = 2, kLeft = 3, kRight = 4 };
enum CameraOp : int32_t { kZoom = 15, kFocus = 16, kIris = 17 };
enum Sense : int32_t { kPlus = 1, kMinus = 2 };

const char* viewName(MainView v) {
  switch (v) {
    case MainView::kSmallVideo:
      return "video";
    case MainView::kTree:
      return "tree";
    case MainView::kCameraControl:
      return "camera";
    case MainView::kFullScreen:
      return "fullscreen";
  }
  return "?";
}

}  // namespace

CMainDlg::CMainDlg(MainDlgOptions options, VideoBackends backends, QWidget* parent)
    : QDialog(parent),
      options_(std::move(options)),
      layout_(mainLayout(options_.design)),
      canvas_(options_.screen, layout_.screen),
      store_(backends.store) {
  video_ = std::make_shared<CVideoControl>(std::move(backends));
  setWindowTitle(QStringLiteral("移动视频监控"));
  setWindowIcon(applicationIcon());
  setFixedSize(options_.screen);
  mainNormal_ = skinPicture(SkinPicture::kMain, options_.design);
  mainPressed_ = skinPicture(SkinPicture::kMainPressed, options_.design);
  cameraNormal_ = skinPicture(SkinPicture::kCamera, options_.design);
  cameraPressed_ = skinPicture(SkinPicture::kCameraPressed, options_.design);
  makeControls();
  statusTimer_.setInterval(kStatusTimerMs);
  connect(&statusTimer_, &QTimer::timeout, this, [this] { statusTick(); });
  qApp->installEventFilter(this);
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    // The system took the screen away (the cancel mode): whatever the view, leave full
    // screen and show the small video.
    if (state != Qt::ApplicationActive && state != Qt::ApplicationHidden) {
      if (view_ != MainView::kSmallVideo) setView(MainView::kSmallVideo);
      video_->setFullScreen(0);
    }
  });
  layOutView();
  status_->hide();
}

CMainDlg::~CMainDlg() {
  qApp->removeEventFilter(this);
  shutdown();
  // The video control object goes before the catalogue, with the controls still in place
  // (an abandoned work that still holds it ends it when it finishes).
  video_.reset();
}

void CMainDlg::makeControls() {
  tree_ = new QTreeWidget(this);
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  tree_->setIconSize(QSize(16, 16));
  tree_->setGeometry(canvas_.map(layout_.tree));
  // A double-click opens the node (adds a device's channels) but leaves it as it was.
  tree_->setExpandsOnDoubleClick(false);
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { openSelectedNode(); });
  // One expanded branch at a time.
  connect(tree_, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem* item) {
    QTreeWidgetItem* parent = item->parent();
    if (!parent) return;
    for (int i = 0; i < parent->childCount(); ++i)
      if (parent->child(i) != item) parent->child(i)->setExpanded(false);
  });

  videoArea_ = new platform::QtVideoWidget(this);
  videoArea_->setGeometry(canvas_.map(layout_.videoAtStart));
  videoArea_->installEventFilter(this);

  progress_ = new QProgressBar(this);
  progress_->setRange(0, 100);
  progress_->setTextVisible(false);
  progress_->setGeometry(canvas_.map(layout_.progress));
  progress_->hide();

  for (size_t i = 0; i < mainButtons_.size(); ++i) {
    const QRect r = layout_.mainButtons[i];
    auto* b = new CSkinButton(this, kFirstMainButton + static_cast<int32_t>(i), canvas_.map(r));
    b->setSkin(mainNormal_, mainPressed_, r.left(), r.top(), r.left() + r.width(), r.top() + r.height());
    connect(b, &QAbstractButton::clicked, this, [this, b] { command(b->id()); });
    mainButtons_[i] = b;
  }
  for (size_t i = 0; i < cameraButtons_.size(); ++i) {
    const QRect r = layout_.cameraButtons[i];
    auto* b = new CSkinButton(this, kFirstCameraButton + static_cast<int32_t>(i), canvas_.map(r));
    b->setSkin(cameraNormal_, cameraPressed_, r.left(), r.top(), r.left() + r.width(), r.top() + r.height());
    connect(b, &QAbstractButton::clicked, this, [this, b] { command(b->id()); });
    cameraButtons_[i] = b;
  }

  status_ = new QLabel(this);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  status_->setWordWrap(false);
  status_->setAttribute(Qt::WA_TranslucentBackground);
  status_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  status_->setGeometry(canvas_.map(layout_.status));
}

CSkinButton* CMainDlg::button(int32_t id) const {
  if (id >= kFirstMainButton && id < kFirstMainButton + kMainButtonCount)
    return mainButtons_[static_cast<size_t>(id - kFirstMainButton)];
  if (id >= kFirstCameraButton && id < kFirstCameraButton + kCameraButtonCount)
    return cameraButtons_[static_cast<size_t>(id - kFirstCameraButton)];
  return nullptr;
}

// ---- views ----

void CMainDlg::setView(MainView view) {
  view_ = view;
  layOutView();
  report(QJsonObject{{"event", "view"}, {"view", viewName(view_)}});
}

void CMainDlg::layOutView() {
  auto showMain = [&](bool on) {
    for (auto* b : mainButtons_) b->setVisible(on);
  };
  auto showCamera = [&](bool on) {
    for (auto* b : cameraButtons_) b->setVisible(on);
  };
  auto hideAll = [&] {
    showMain(false);
    showCamera(false);
    videoArea_->hide();
    status_->hide();
    tree_->hide();
  };
  const QRect band = canvas_.map(layout_.band);
  switch (view_) {
    case MainView::kSmallVideo:
      hideAll();
      showMain(true);
      videoArea_->show();
      status_->show();
      update(band);
      videoArea_->setGeometry(canvas_.map(layout_.videoView0));
      video_->enableVideo(1);
      break;
    case MainView::kTree:
      update(band);
      hideAll();
      showMain(true);
      tree_->show();
      break;
    case MainView::kCameraControl:
      showMain(true);
      showCamera(true);
      videoArea_->show();
      status_->show();
      tree_->show();
      update(band);
      videoArea_->setGeometry(canvas_.map(layout_.videoView2));
      tree_->hide();
      video_->enableVideo(1);
      break;
    case MainView::kFullScreen:
      hideAll();
      videoArea_->setGeometry(QRect(QPoint(0, 0), options_.screen));
      videoArea_->show();
      video_->setFullScreen(1);
      video_->enableVideo(1);
      break;
  }
  update();
}

void CMainDlg::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  painter.setTransform(canvas_.transform());
  painter.setRenderHint(QPainter::SmoothPixmapTransform);  // a turned screen scales the picture
  painter.drawImage(QPoint(0, 0), view_ == MainView::kCameraControl ? cameraNormal_ : mainNormal_);
}

// ---- commands ----

void CMainDlg::command(int32_t id) {
  switch (id) {
    case kOpenVideo:
      if (view_ == MainView::kTree) openSelectedNode();
      if (view_ != MainView::kSmallVideo) setView(MainView::kSmallVideo);
      return;
    case kTreeView:
      if (view_ != MainView::kTree) setView(MainView::kTree);
      // Also a stream that began while the tree was shown: the tree's button stops it.
      if (playing_) stopStreaming(true, false);
      if (!treeFilled_) fillTree();
      return;
    case kCameraView:
      if (view_ != MainView::kCameraControl) setView(MainView::kCameraControl);
      return;
    case kFullScreenButton:
      if (playing_) setView(MainView::kFullScreen);
      return;
    case kCloseButton:
      reject();
      return;
    default:
      break;
  }
  if (id >= kFirstCameraButton && id < kFirstCameraButton + kCameraButtonCount) cameraCommand(id);
}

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

void CMainDlg::videoTapped() {
  if (view_ == MainView::kFullScreen) {
    setView(MainView::kSmallVideo);
    video_->setFullScreen(0);
    update();
  } else if (playing_) {
    setView(MainView::kFullScreen);
  }
}

bool CMainDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == videoArea_ && event->type() == QEvent::MouseButtonRelease) {
    videoTapped();
    return true;
  }
  if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
    // A key travels from the focused widget up to its parents, passing this filter at each
    // step; it is acted on once, where it starts.
    QWidget* first = QApplication::focusWidget();
    if (!first || (first != this && !isAncestorOf(first))) first = this;
    if (watched == first) keyPressed(static_cast<QKeyEvent*>(event)->key());
  }
  return QDialog::eventFilter(watched, event);  // the key goes on to its normal handling
}

// ---- the tree ----

void CMainDlg::fillTree() {
  treeFilled_ = true;
  CDataStore* store = store_ ? store_() : nullptr;
  if (store) catalog_.loadDevices(*store);
  auto* root = new QTreeWidgetItem(QStringList{QStringLiteral("摄像头")});
  root->setIcon(0, treeIcon(TreeIcon::kDevice));
  tree_->addTopLevelItem(root);
  QJsonArray devices;
  // The catalogue's key order: ascending device id, whatever order the platform sent.
  for (const auto& [id, listed] : catalog_.getMap()) {
    DeviceEntry* entry = catalog_.findDevice(id);
    if (!entry) continue;
    auto* node = new QTreeWidgetItem(QStringList{fromU16(id)});
    node->setIcon(0, treeIcon(TreeIcon::kDevice));
    node->setData(0, kRoleKind, kKindDevice);
    node->setData(0, kRoleDevice, fromU16(id));
    node->setData(0, kRoleNotLoaded, true);
    root->addChild(node);
    entry->treeItem = reinterpret_cast<uintptr_t>(node);
    devices.append(fromU16(id));
  }
  QTreeWidgetItem* first = tree_->topLevelItem(0);
  first->setText(0, QStringLiteral("摄像头"));
  tree_->setCurrentItem(first);
  first->setExpanded(true);
  report(QJsonObject{{"event", "tree"}, {"devices", devices}});
}

void CMainDlg::openSelectedNode() {
  QTreeWidgetItem* item = tree_->currentItem();
  if (!item || !item->parent()) return;  // nothing chosen, or the root
  openNode(item);
}

void CMainDlg::openNode(QTreeWidgetItem* item) {
  const QVariant kind = item->data(0, kRoleKind);
  if (!kind.isValid()) return;
  if (kind.toInt() == kKindDevice)
    openDevice(item);
  else
    openChannel(item);
}

void CMainDlg::openDevice(QTreeWidgetItem* item) {
  if (!item->data(0, kRoleNotLoaded).toBool()) return;
  const QString id = item->data(0, kRoleDevice).toString();
  if (channelQuery_) {
    // One query at a time (the login client takes one caller); the same device again
    // just waits for the answer on its way.
    if (id == queriedDevice_) return;
    report(QJsonObject{{"event", "busy"}, {"device", id}});
    message(QString::fromUtf16(kQueryBusyText));
    return;
  }
  queriedDevice_ = id;
  // Reconnecting and the answer may take half a minute: off this thread.
  channelQuery_ =
      CBackgroundWork::start([self = this, video = video_, id, narrow = toNarrow(id)](CBackgroundWork& work) {
        const bool ok = video->queryChannels(narrow) != 0;
        work.post([self, id, ok] { self->channelsQueried(id, ok); });
      });
  if (!channelQuery_) channelsQueried(id, false);
}

void CMainDlg::channelsQueried(const QString& deviceId, bool ok) {
  channelQuery_.reset();
  if (!ok) {
    message(QStringLiteral("获取数据失败！"));  // the device stays not loaded: it can be opened again
    return;
  }
  const std::u16string id = toU16(deviceId);
  addChannelNodes(id);
  DeviceEntry* entry = catalog_.findDevice(id);
  if (entry && entry->treeItem != 0)
    reinterpret_cast<QTreeWidgetItem*>(entry->treeItem)->setData(0, kRoleNotLoaded, false);
}

bool CMainDlg::addChannelNodes(const std::u16string& deviceId) {
  CDataStore* store = store_ ? store_() : nullptr;
  DeviceEntry* entry = catalog_.findDevice(deviceId);
  if (!store || !entry || !catalog_.loadChannels(deviceId, *store)) return false;
  if (entry->treeItem == 0 || entry->channels.empty()) return false;
  auto* node = reinterpret_cast<QTreeWidgetItem*>(entry->treeItem);
  QJsonArray names;
  for (size_t i = 0; i < entry->channels.size(); ++i) {
    const ChannelRecord& ch = entry->channels[i];
    auto* child = new QTreeWidgetItem(QStringList{fromNarrow(ch.channelName)});
    child->setIcon(0, treeIcon(TreeIcon::kChannel));
    child->setData(0, kRoleKind, kKindChannel);
    child->setData(0, kRoleChannel, ch.channelNumber);
    child->setData(0, kRoleIndex, static_cast<int>(i));
    node->addChild(child);
    names.append(fromNarrow(ch.channelName));
  }
  report(QJsonObject{{"event", "channels"}, {"device", fromU16(deviceId)}, {"channels", names}});
  return true;
}

void CMainDlg::openChannel(QTreeWidgetItem* item) {
  if (item == playedItem_) return;
  if (request_) {
    // Two requests never run at once; the user can choose again when this one ends.
    report(QJsonObject{{"event", "busy"}});
    message(QString::fromUtf16(kBusyText));
    return;
  }
  QTreeWidgetItem* deviceNode = item->parent();
  if (!deviceNode) return;
  DeviceEntry* entry = catalog_.findDevice(toU16(deviceNode->data(0, kRoleDevice).toString()));
  const int index = item->data(0, kRoleIndex).toInt();
  if (!entry || index < 0 || index >= entry->channelCount()) return;
  if (playing_) stopStreaming(false, false);
  update();
  playedItem_ = item;

  const DeviceRecord& device = entry->record;
  const ChannelRecord& channel = entry->channels[static_cast<size_t>(index)];
  camera_.channelKey = makeChannelKey(device.cameraIdBase, item->data(0, kRoleChannel).toInt());
  camera_.deviceAddress = device.deviceAddress;
  camera_.devicePort = device.devicePort;
  camera_.userName = device.userName;
  camera_.password = device.password;
  camera_.streamParams = channel.streamParams;
  setView(MainView::kSmallVideo);
  startRequest();
}

// ---- the video request ----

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
  QElapsedTimer clock;
  clock.start();
  while (request_) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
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

void CMainDlg::setStatusText(const QString& text) {
  status_->setText(text);
  report(QJsonObject{{"event", "status"}, {"text", text}});
}

void CMainDlg::setProgress(int value) {
  progress_->setValue(value);
  report(QJsonObject{{"event", "progress"}, {"value", value}});
}

void CMainDlg::message(const QString& text) {
  report(QJsonObject{{"event", "message"}, {"text", text}});
  if (options_.showMessage) {
    options_.showMessage(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
  box.exec();
}

void CMainDlg::report(const QJsonObject& record) {
  if (options_.report) options_.report(record);
}

// ---- the end ----

void CMainDlg::done(int result) {
  QDialog::done(result);  // the window goes at once
  shutdown();
}

void CMainDlg::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  statusTimer_.stop();
  // The works use the dialog only through posted changes, which stop here; they go on
  // with their own share of the video control object. The request is abandoned before the
  // stream's mark is taken, so that one of the two sees the other and tears it down.
  for (const auto& work : {request_, cameraWork_, channelQuery_})
    if (work) work->abandon();
  // A stream that started, even one the dialog did not yet know plays, is torn down here,
  // unless the abandoned request takes it first.
  stopStreaming(false, true);
  for (std::shared_ptr<CBackgroundWork>* work : {&request_, &cameraWork_, &channelQuery_, &stopWork_}) {
    if (!*work) continue;
    (*work)->abandon();
    if (!(*work)->finished()) abandoned_.push_back(*work);
    work->reset();
  }
  {
    std::lock_guard lock(cameraCommands_->mutex);
    cameraCommands_->pending.clear();
  }
  tree_->clear();
}

}  // namespace rv
