#pragma once
// The application: the login dialog and, after a successful login, the main dialog as
// the main window, one after the other; the program ends when the main dialog closes or
// the login is cancelled. Headless runs (tests, the demo) drive both dialogs from the
// command line and report each change as a JSON line.
//
// Threads: the user-interface thread only.

#include <QJsonObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "app/app_options.h"
#include "app/video_control.h"
#include "platform/secret_box.h"

class QApplication;
class QWidget;

namespace rv {

class CMainDlg;

class CClientApp {
 public:
  // Process exit codes.
  static constexpr int kExitOk = 0;
  static constexpr int kExitCancelled = 1;  // the login was cancelled (or failed headless)
  static constexpr int kExitStartFailed = 2;

  explicit CClientApp(AppOptions options);
  ~CClientApp();
  CClientApp(const CClientApp&) = delete;
  CClientApp& operator=(const CClientApp&) = delete;

  // The whole program on an existing QApplication; returns the exit code.
  int run(QApplication& app);

  // The backends of the main dialog's video control object in this build.
  static VideoBackends makeBackends();

 private:
  bool startUp();
  bool runLogin();
  int runMain();
  void scheduleMainActions(CMainDlg& dlg);
  void emitStatus(const QJsonObject& record);
  void saveScreenshot(QWidget& window);
  QString readPasswordFromStdin();

  AppOptions options_;
  std::string configPath_;
  std::optional<platform::SecretBox> secretBox_;
  bool headless_ = false;
  // When the last login attempt started (user-interface thread, before any stream exists).
  std::chrono::steady_clock::time_point loginStarted_{};
};

}  // namespace rv
