// The dialog itself: its controls, views, buttons, status line and end. The tree, the
// video request and the camera commands have files of their own (main_dlg_*.cpp).

#include "app/main_dlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QTreeWidget>

#include "app/skin_art.h"
#include "app/skin_button.h"
#include "platform/qt/qt_video_widget.h"

namespace rv {

namespace {

enum MainButton : int32_t {
  kOpenVideo = 2000,
  kTreeView = 2001,
  kCameraView = 2002,
  kFullScreenButton = 2003,
  kCloseButton = 2004,
};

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

// ---- the status line and messages ----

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
