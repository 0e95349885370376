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
  video_ = std::make_unique<CVideoControl>(std::move(backends));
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
    // The system took the screen away: leave full screen and show the small video.
    if (state != Qt::ApplicationActive && state != Qt::ApplicationHidden && view_ == MainView::kFullScreen) {
      setView(MainView::kSmallVideo);
      video_->setFullScreen(0);
    }
  });
  layOutView();
  status_->hide();
}

CMainDlg::~CMainDlg() {
  qApp->removeEventFilter(this);
  shutdown();
  // The video control object goes before the catalogue, with the controls still in place.
  video_.reset();
}

void CMainDlg::makeControls() {
  tree_ = new QTreeWidget(this);
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  tree_->setIconSize(QSize(16, 16));
  tree_->setGeometry(canvas_.map(layout_.tree));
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
      if (view_ != MainView::kTree) {
        setView(MainView::kTree);
        if (playing_) stopStreaming(true, false);
      }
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
  video_->openDeviceControl(camera_.channelKey, camera_.deviceAddress, static_cast<uint16_t>(camera_.devicePort),
                            camera_.userName, camera_.password);
  switch (id) {
    case kPanLeft:
      video_->ptzMove(kLeft, kPtzStep);
      break;
    case kTiltUp:
      video_->ptzMove(kUp, kPtzStep);
      break;
    case kPanRight:
      video_->ptzMove(kRight, kPtzStep);
      break;
    case kTiltDown:
      video_->ptzMove(kDown, kPtzStep);
      break;
    case kZoomMinus:
      video_->cameraOperation(kZoom, kMinus);
      break;
    case kIrisMinus:
      video_->cameraOperation(kIris, kMinus);
      break;
    case kFocusMinus:
      video_->cameraOperation(kFocus, kMinus);
      break;
    case kZoomPlus:
      video_->cameraOperation(kZoom, kPlus);
      break;
    case kIrisPlus:
      video_->cameraOperation(kIris, kPlus);
      break;
    case kFocusPlus:
      video_->cameraOperation(kFocus, kPlus);
      break;
    default:
      break;
  }
  report(QJsonObject{{"event", "camera_command"}, {"button", id}});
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
  // The platform's order: the order its operators arranged the devices in.
  for (const std::u16string& id : catalog_.platformOrder()) {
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
  if (!video_->queryChannels(toNarrow(id))) {
    message(QStringLiteral("获取数据失败！"));
    return;
  }
  addChannelNodes(toU16(id));
  item->setData(0, kRoleNotLoaded, false);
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
  if (requestRunning_.load()) {
    // Two requests never run at once; the user can choose again when this one ends.
    report(QJsonObject{{"event", "busy"}});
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
  requestRunning_.store(true);
  report(QJsonObject{{"event", "request"}, {"channel_key", QString::fromStdString(camera_.channelKey)}});
  std::weak_ptr<platform::VideoSurface> window = videoArea_->surface();
  worker_ = std::thread([this, camera = camera_, window] { runRequest(camera, window); });
}

void CMainDlg::post(std::function<void()> change) {
  // A change that arrives after the dialog began to end is dropped: shutdown has already
  // joined the worker and stopped what it started.
  QMetaObject::invokeMethod(
      this,
      [this, change = std::move(change)] {
        if (!shutDown_) change();
      },
      Qt::QueuedConnection);
}

void CMainDlg::runRequest(CurrentCamera camera, std::weak_ptr<platform::VideoSurface> window) {
  post([this] {
    progress_->setValue(0);  // not the last request's 90
    progress_->show();
    videoArea_->hide();
  });
  auto fail = [this](const char16_t* text) {
    post([this, text = QString::fromUtf16(text)] {
      playedItem_ = nullptr;
      progress_->hide();
      requestEnded();
      message(text);
    });
  };
  auto step = [this](int percent, const char16_t* text) {
    post([this, percent, text = QString::fromUtf16(text)] {
      setProgress(percent);
      setStatusText(text);
    });
  };
  if (!video_->connectMediaService()) return fail(u"连接媒体服务失败！");
  step(30, u"连接媒体服务成功（进度：30%）");
  if (!video_->openCamera(camera)) return fail(u"打开前端摄象头失败！");
  step(60, u"打开前端摄象头成功（进度：60%）");
  if (!video_->startTranscodedStream(window, camera.streamParams)) return fail(u"请求视频失败！");
  step(90, u"请求视频成功（进度：90%）");
  post([this] {
    videoArea_->show();
    progress_->hide();
    statusTimer_.start();
    if (playedItem_) playedItem_->setIcon(0, treeIcon(TreeIcon::kPlaying));
    playing_ = true;
    report(QJsonObject{{"event", "playing"}});
  });
  video_->openDeviceControl(camera.channelKey, camera.deviceAddress, static_cast<uint16_t>(camera.devicePort),
                            camera.userName, camera.password);
  post([this] { requestEnded(); });
}

void CMainDlg::requestEnded() {
  if (worker_.joinable()) worker_.join();
  requestRunning_.store(false);
}

bool CMainDlg::waitForRequest(int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (requestRunning_.load()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  QCoreApplication::processEvents();
  return true;
}

void CMainDlg::stopStreaming(bool emptyStatus, bool atDestruction) {
  statusTimer_.stop();
  video_->stopStream();
  if (atDestruction) return;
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
  shutdown();
  QDialog::done(result);
}

void CMainDlg::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  // The worker uses the dialog: let it finish before anything goes away.
  const bool requestWasRunning = requestRunning_.load();
  if (worker_.joinable()) worker_.join();
  requestRunning_.store(false);
  statusTimer_.stop();
  // A request that ended while the dialog was going may have started the stream without
  // the dialog knowing it plays: stop it all the same.
  if (playing_ || requestWasRunning) stopStreaming(false, true);
  tree_->clear();
}

}  // namespace rv
