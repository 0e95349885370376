#include "app/login_dlg.h"

#include <QApplication>
#include <QComboBox>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <mutex>

#include "app/qt_text.h"
#include "app/skin_art.h"
#include "app/skin_button.h"
#include "app/three_band_painter.h"
#include "platform/network_up.h"
#include "platform_client/platform_client.h"

namespace rv {

// Shows the wait cursor for as long as it lives.
class CWaitCursor {
 public:
  CWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~CWaitCursor() { QApplication::restoreOverrideCursor(); }
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;
};

namespace {

constexpr int32_t kCloseButtonId = 2008;

int softKeyBarHeight(ScreenDesign design) { return design == ScreenDesign::k240 ? 26 : 31; }

// What one login attempt works with, copied from the dialog: the attempt may outlive it.
struct LoginInput {
  std::string address;
  int32_t port = 0;
  std::string user;
  std::string pass;
  std::function<int32_t(int32_t)> networkUp;
  std::shared_ptr<platform::NetworkWaitCancel> networkCancel;
};

// The login client is one per process and takes one caller at a time: an abandoned
// attempt still on the network finishes before the next one begins.
std::mutex& loginRoadMutex() {
  static std::mutex m;
  return m;
}

// The empty text on success, else the message to show. Runs on the attempt's thread.
QString loginRoad(const LoginInput& in) {
  CPlatformClient* client = CPlatformClient::getInstance();
  if (!client) return QStringLiteral("连接服务器失败.");
  if (client->connect(in.address.c_str(), in.port, CLoginDlg::kConnectMs) != CPlatformClient::kOk) {
    const int32_t network = in.networkUp
                                ? in.networkUp(CLoginDlg::kNetworkUpMs)
                                : platform::bringNetworkUp(CLoginDlg::kNetworkUpMs, {.cancel = in.networkCancel.get()});
    if (network < 0 ||
        client->connect(in.address.c_str(), in.port, CLoginDlg::kSecondConnectMs) != CPlatformClient::kOk) {
      CPlatformClient::destroyInstance();
      return QStringLiteral("连接服务器失败.");
    }
  }
  client->setServer(in.address, in.port);
  // After these three refusals the client keeps its connection for the next try.
  switch (client->login(in.user.c_str(), in.pass.c_str())) {
    case CPlatformClient::kTimedOut:
      return QStringLiteral("连接超时.");
    case CPlatformClient::kLoginUnknownUser:
      return QStringLiteral("用户名不存在.");
    case CPlatformClient::kLoginWrongPassword:
      return QStringLiteral("密码错误.");
    default:
      break;
  }
  if (client->fetchData() < 0) {
    CPlatformClient::destroyInstance();
    return QStringLiteral("获取数据失败.");
  }
  return {};
}

}  // namespace

CLoginDlg::CLoginDlg(LoginDlgOptions options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)), config_(options_.secretBox) {
  setWindowTitle(QStringLiteral("登录"));
  setWindowIcon(applicationIcon());
  setFixedSize(options_.screen);

  address_ = new QComboBox(this);
  address_->setEditable(true);
  address_->setInsertPolicy(QComboBox::NoInsert);
  port_ = new QLineEdit(this);
  port_->setValidator(new QIntValidator(0, 65535, port_));
  user_ = new QLineEdit(this);
  password_ = new QLineEdit(this);
  password_->setEchoMode(QLineEdit::Password);
  connect(address_, &QComboBox::activated, this, [this](int index) { selectServer(index); });

  loginKey_ = new QPushButton(QStringLiteral("登录"), this);
  cancelKey_ = new QPushButton(QStringLiteral("取消"), this);
  connect(loginKey_, &QPushButton::clicked, this, [this] { login(); });
  connect(cancelKey_, &QPushButton::clicked, this, [this] { reject(); });

  setFields(options_.defaultAddress, options_.defaultPort, options_.defaultUser, options_.defaultPassword);
  layOut();
  config_.load(options_.configPath);
  fillAddressList();
}

CLoginDlg::~CLoginDlg() { dropAttempt(); }

void CLoginDlg::layOut() {
  design_ = designForWidth(options_.screen.width());
  setProcessScreenDesign(design_);
  const LoginLayout& l = loginLayout(design_);
  background_ = skinPicture(SkinPicture::kLogin, design_);
  pressed_ = skinPicture(SkinPicture::kLoginPressed, design_);

  // The small design stretches its background to the screen's height with the band
  // painter, so it is laid out one to one; the large one is scaled on a turned screen.
  const QSize designSize = design_ == ScreenDesign::k240 ? QSize(240, options_.screen.height()) : QSize(480, 640);
  canvas_ = CScreenCanvas(options_.screen, designSize);

  QWidget* fields[4] = {address_, port_, user_, password_};
  for (size_t i = 0; i < 4; ++i) fields[i]->setGeometry(canvas_.map(l.fields[i]));
  close_ = new CSkinButton(this, kCloseButtonId, canvas_.map(l.close));
  close_->setSkin(background_, pressed_, l.close.left(), l.close.top(), l.close.left() + l.close.width(),
                  l.close.top() + l.close.height());
  connect(close_, &QAbstractButton::clicked, this, [this] { reject(); });

  const int bar = softKeyBarHeight(design_);
  const int w = options_.screen.width();
  const int h = options_.screen.height();
  loginKey_->setGeometry(0, h - bar, w / 2, bar);
  cancelKey_->setGeometry(w / 2, h - bar, w - w / 2, bar);
}

void CLoginDlg::fillAddressList() {
  address_->clear();
  for (auto& [key, entry] : config_.servers()) {
    address_->addItem(fromU16(entry.address));
    if (entry.logined != 0) {
      entry.logined = 0;
      setFields(fromU16(entry.address), entry.port, fromU16(entry.userName), fromU16(entry.password));
      address_->setCurrentIndex(address_->count() - 1);
    }
  }
  if (address_->currentIndex() >= 0) address_->setEditText(address_->currentText());
}

void CLoginDlg::selectServer(int index) {
  if (index < 0) return;
  const QString text = address_->itemText(index);
  const auto it = config_.servers().find(toU16(text));
  if (it == config_.servers().end()) return;
  const ServerEntry& e = it->second;
  setFields(fromU16(e.address), e.port, fromU16(e.userName), fromU16(e.password));
}

QString CLoginDlg::address() const { return address_->currentText(); }
int32_t CLoginDlg::port() const { return port_->text().toInt(); }
QString CLoginDlg::userName() const { return user_->text(); }
QString CLoginDlg::password() const { return password_->text(); }

void CLoginDlg::setFields(const QString& address, int32_t port, const QString& userName, const QString& password) {
  address_->setEditText(address);
  port_->setText(QString::number(port));
  user_->setText(userName);
  password_->setText(password);
}

void CLoginDlg::message(const QString& text) {
  if (options_.showMessage) {
    options_.showMessage(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
  box.exec();
}

void CLoginDlg::login() {
  if (attemptRunning()) return;  // the wait cursor says an attempt runs
  if (options_.attemptStarted) options_.attemptStarted();
  networkCancel_ = std::make_shared<platform::NetworkWaitCancel>();
  LoginInput input{toNarrow(address()), port(),        toNarrow(userName()), toNarrow(password()),
                   options_.networkUp,  networkCancel_};
  waitCursor_ = std::make_unique<CWaitCursor>();  // until a message or the end
  attempt_ = CBackgroundWork::start([this, input = std::move(input)](CBackgroundWork& work) {
    std::lock_guard road(loginRoadMutex());
    if (work.abandoned()) return;
    QString failure = loginRoad(input);
    // `this` is used only inside the posted change, which never runs once the dialog
    // has abandoned the attempt (it does so before it goes).
    work.post([this, failure = std::move(failure)] { attemptEnded(failure); });
  });
  if (!attempt_) attemptEnded(QStringLiteral("连接服务器失败."));
}

void CLoginDlg::attemptEnded(const QString& failure) {
  waitCursor_.reset();
  if (failure.isEmpty()) {
    config_.remember(toU16(address()), toU16(userName()), toU16(password()), port());
    config_.save(options_.configPath);
    accept();
  } else {
    message(failure);
  }
  if (options_.attemptEnded) options_.attemptEnded(failure.isEmpty());
}

void CLoginDlg::dropAttempt() {
  if (!attemptRunning()) return;
  if (attempt_) attempt_->abandon();
  if (networkCancel_) networkCancel_->cancel();
  waitCursor_.reset();
}

void CLoginDlg::done(int result) {
  // Cancel or the close button while the road runs: the attempt is left to end by itself.
  if (result != QDialog::Accepted) dropAttempt();
  QDialog::done(result);
}

void CLoginDlg::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (design_ == ScreenDesign::k480) {
    painter.setTransform(canvas_.transform());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);  // a turned screen scales the picture
    painter.drawImage(QPoint(0, 0), background_);
  } else {
    const LoginLayout& l = loginLayout(design_);
    paintThreeBand(painter, background_, QRect(QPoint(0, 0), options_.screen), l.bandStart, l.bandEnd);
  }
}

void CLoginDlg::keyPressEvent(QKeyEvent* event) {
  // Enter is the dialog's OK: the login road, never a bare accept.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    login();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace rv
