#pragma once
// The first screen: the user picks or types the login service's address and port, a user
// name and a password, and logs in. Drives the platform login client through connect,
// login and the first data fetch, shows each failure, remembers every server logged into
// in the configuration file, and ends with OK only when the device list has arrived. Its
// layout fixes the screen design for the process.
//
// Threads: the user-interface thread, except the login road, which runs on a background
// work of its own while the dialog stays modal with the wait cursor and keeps repainting.
// Cancel (or closing the window) abandons a running attempt at once.

#include <QDialog>
#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/background_work.h"
#include "app/screen_canvas.h"
#include "app/screen_layout.h"
#include "app/server_config.h"
#include "platform/network_up.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace rv {

class CSkinButton;
class CWaitCursor;

struct LoginDlgOptions {
  std::string configPath;
  const platform::SecretBox* secretBox = nullptr;  // null: passwords are not remembered
  QSize screen{480, 640};
  QString defaultAddress;
  QString defaultUser;
  QString defaultPassword;
  int32_t defaultPort = 9200;
  // How a message reaches the user; empty: a message box with an OK button.
  std::function<void(const QString&)> showMessage;
  // The synchronous "bring the network up" request; empty: the platform's.
  std::function<int32_t(int32_t timeoutMs)> networkUp;
  // Told when the "登录" command starts an attempt.
  std::function<void()> attemptStarted;
  // Told, after a login attempt ended and its message (if any) was shown, whether the
  // dialog ended with OK; not told of an abandoned attempt.
  std::function<void(bool accepted)> attemptEnded;
};

class CLoginDlg : public QDialog {
 public:
  static constexpr int32_t kConnectMs = 5000;
  static constexpr int32_t kNetworkUpMs = 10000;
  static constexpr int32_t kSecondConnectMs = 10000;

  explicit CLoginDlg(LoginDlgOptions options, QWidget* parent = nullptr);
  ~CLoginDlg() override;

  // The fields (data exchange).
  QString address() const;
  int32_t port() const;
  QString userName() const;
  QString password() const;
  void setFields(const QString& address, int32_t port, const QString& userName, const QString& password);

  // The "登录" command: starts the login road unless an attempt runs already. The dialog
  // ends with OK when the device list has arrived; a failure shows its message.
  void login();
  bool attemptRunning() const { return waitCursor_ != nullptr; }
  // The last attempt's work (null before the first), so that its end can be awaited.
  std::shared_ptr<CBackgroundWork> lastAttempt() const { return attempt_; }
  // A line of the address list was chosen.
  void selectServer(int index);

  const CServerConfig& config() const { return config_; }
  ScreenDesign design() const { return design_; }
  QComboBox* addressBox() const { return address_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void done(int result) override;

 private:
  void layOut();
  void fillAddressList();
  void message(const QString& text);
  // The user-interface thread's half of an attempt that was not abandoned.
  void attemptEnded(const QString& failure);
  void dropAttempt();

  LoginDlgOptions options_;
  CServerConfig config_;
  ScreenDesign design_ = ScreenDesign::k480;
  CScreenCanvas canvas_;
  QImage background_;
  QImage pressed_;
  QComboBox* address_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  CSkinButton* close_ = nullptr;
  QPushButton* loginKey_ = nullptr;
  QPushButton* cancelKey_ = nullptr;
  std::shared_ptr<CBackgroundWork> attempt_;
  // Ends the running attempt's wait for the network when the attempt is abandoned, so the
  // next attempt (which waits for this one) is not held up for the wait's whole time.
  std::shared_ptr<platform::NetworkWaitCancel> networkCancel_;
  std::unique_ptr<CWaitCursor> waitCursor_;  // while an attempt runs
};

}  // namespace rv
