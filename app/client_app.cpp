/*
 * Takes the program from its options to its exit code: run() claims the single instance, startUp()
 * prepares the key and the platform client, runLogin() shows the login dialog, and runMain()
 * follows only an accepted login. Each dialog blocks in exec(), so the steps of a headless run are
 * set up beforehand as timers and callbacks that fire inside that event loop. loginStarted_ is set
 * on each login attempt and read later to time the first picture.
 */
#include "app/client_app.h"

#include <QApplication>
#include <QDialog>
#include <QJsonDocument>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

#include "app/bus_device_control.h"
#include "app/live_media_session.h"
#include "app/login_dlg.h"
#include "app/main_dlg.h"
#include "app/single_instance.h"
#include "foundation/time_util.h"
#include "platform/config_paths.h"
#include "platform_client/data_store.h"
#include "platform_client/platform_client.h"

#ifndef ROAMVIEW_DEFAULT_ADDRESS
#define ROAMVIEW_DEFAULT_ADDRESS "127.0.0.1"
#endif
#ifndef ROAMVIEW_DEFAULT_USER
#define ROAMVIEW_DEFAULT_USER "qevro"
#endif
#ifndef ROAMVIEW_DEFAULT_PASSWORD
#define ROAMVIEW_DEFAULT_PASSWORD "qevro"
#endif
#ifndef ROAMVIEW_ACCESS_CODE
#define ROAMVIEW_ACCESS_CODE "480917"
#endif

namespace rv {

namespace {

constexpr int32_t kDefaultPort = 9200;
constexpr int kScreenshotDelayMs = 300;
// Used as a poll interval, so it is also the shortest wait between opening the channel and
// pressing the camera button.
constexpr int kCameraCommandDelayMs = 200;
// How long the end of the program waits, after the main window went, for works the window
// abandoned (a video request that still waits for the network) to close what they opened.
constexpr auto kAbandonedGrace = std::chrono::milliseconds(1000);

constexpr int kQueryPollMs = 20;

// Runs `then` once `busy` no longer holds, looking every intervalMs on the dialog's thread.
void whenDone(QObject& owner, std::function<bool()> busy, std::function<void()> then, int intervalMs) {
  // The timer is a child of `owner`: if the dialog is destroyed first, the poll goes with it and
  // `then` does not run. The first look comes one interval after the start, not at once.
  auto* poll = new QTimer(&owner);
  QObject::connect(poll, &QTimer::timeout, &owner, [poll, busy = std::move(busy), then = std::move(then)] {
    if (busy()) return;
    // Stopped before then() runs, so an event loop inside `then` cannot fire the poll again.
    // deleteLater() is needed because this lambda, which holds `then`, belongs to the timer's
    // connection and is still running.
    poll->stop();
    poll->deleteLater();
    then();
  });
  poll->start(intervalMs);
}

qint64 millisecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

// Only --auto-login makes a run headless; --json-status or --exit-after alone leaves the dialogs
// to the user.
CClientApp::CClientApp(AppOptions options) : options_(std::move(options)) { headless_ = options_.autoLogin; }

CClientApp::~CClientApp() = default;

VideoBackends CClientApp::makeBackends() {
  VideoBackends b;
  b.makeDeviceControl = []() -> std::unique_ptr<IDeviceControl> { return std::make_unique<CBusDeviceControl>(); };
  b.player = makeProcessPlayer();
  b.media = std::make_unique<CLiveMediaSession>();
  b.store = [] { return CDataStore::existingInstance(); };
  b.queryChannels = [](const std::string& deviceId) -> int32_t {
    CPlatformClient* client = CPlatformClient::getInstance();
    if (!client) return -1;
    // A live connection is used as it is; a lost one gets a single reconnect, and its failure is
    // returned as -1.
    if (!client->isConnected() && client->reconnect() != CPlatformClient::kOk) return -1;
    return client->queryChannels(deviceId);
  };
  b.accessCode = ROAMVIEW_ACCESS_CODE;
  return b;
}

void CClientApp::emitStatus(const QJsonObject& record) {
  if (!options_.jsonStatus) return;
  // Compact JSON has no line breaks, so each record stays on one line. The flush below lets a
  // reader on a pipe see each step when it happens.
  const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact);
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

QString CClientApp::readPasswordFromStdin() {
  std::string line;
  std::getline(std::cin, line);
  // getline() removes only the line feed, so input with CRLF line ends would otherwise leave a
  // carriage return in the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return QString::fromStdString(line);
}

bool CClientApp::startUp() {
  // The handset started the socket library here and could fail; ours cannot.
  socketStartup();
  configPath_ = platform::configFilePath(options_.configPath.toStdString());
  const std::string keyPath =
      options_.secretKeyPath.isEmpty() ? platform::defaultSecretKeyPath() : options_.secretKeyPath.toStdString();
  // A missing box does not stop the start: it only brings the warning, and runLogin() then hands
  // the dialog a null pointer. The return value depends on the platform client alone.
  secretBox_ = platform::SecretBox::openKeyFile(keyPath);
  if (!secretBox_) emitStatus(QJsonObject{{"event", "warning"}, {"text", "passwords will not be remembered"}});
  return CPlatformClient::getInstance() != nullptr;
}

bool CClientApp::runLogin() {
  LoginDlgOptions lo;
  lo.configPath = configPath_;
  lo.secretBox = secretBox_ ? &*secretBox_ : nullptr;
  lo.screen = options_.screen;
  lo.defaultAddress = QStringLiteral(ROAMVIEW_DEFAULT_ADDRESS);
  lo.defaultUser = QStringLiteral(ROAMVIEW_DEFAULT_USER);
  lo.defaultPassword = QStringLiteral(ROAMVIEW_DEFAULT_PASSWORD);
  lo.defaultPort = kDefaultPort;
  lo.attemptStarted = [this] { loginStarted_ = std::chrono::steady_clock::now(); };
  // The callbacks go into the dialog's constructor, before there is a dialog to point to. They
  // capture this variable by reference, and it is filled right after construction.
  CLoginDlg* shown = nullptr;
  if (headless_) {
    lo.showMessage = [this](const QString& text) { emitStatus(QJsonObject{{"event", "message"}, {"text", text}}); };
    // A headless run has one try: a refusal ends the dialog as its cancel would.
    lo.attemptEnded = [&shown](bool accepted) {
      if (!accepted && shown) shown->reject();
    };
  }
  CLoginDlg dlg(lo);
  shown = &dlg;
  // What the command line gives overrides the remembered server.
  const QString password = options_.passwordFromStdin ? readPasswordFromStdin() : dlg.password();
  // An empty server or user and a negative port count as not given and keep what the dialog
  // already holds.
  dlg.setFields(options_.server.isEmpty() ? dlg.address() : options_.server,
                options_.port >= 0 ? options_.port : dlg.port(),
                options_.user.isEmpty() ? dlg.userName() : options_.user, password);
  emitStatus(QJsonObject{{"event", "login_dialog"},
                         {"design", designForWidth(options_.screen.width()) == ScreenDesign::k240 ? 240 : 480},
                         {"remembered", static_cast<int>(dlg.config().servers().size())}});
  if (headless_) {
    // Queued so that login() starts inside exec(): a reject() that came before exec() would not
    // end its loop.
    QTimer::singleShot(0, &dlg, [&dlg] { dlg.login(); });
  }
  const bool ok = dlg.exec() == QDialog::Accepted;
  emitStatus(QJsonObject{{"event", "login"}, {"ok", ok}, {"server", dlg.address()}, {"port", dlg.port()}});
  return ok;
}

void CClientApp::scheduleMainActions(CMainDlg& dlg) {
  // A bounded run takes its picture at its end, showing what the run came to.
  if (!options_.screenshotPath.isEmpty() && options_.exitAfterSeconds <= 0) {
    QTimer::singleShot(kScreenshotDelayMs, &dlg, [this, &dlg] { saveScreenshot(dlg); });
  }
  if (!headless_) return;
  QTimer::singleShot(0, &dlg, [this, &dlg] {
    dlg.command(2001);  // the tree view, which fills the tree
    QTreeWidgetItem* root = dlg.tree()->topLevelItem(0);
    // Without --open-channel openDevice is -1, so the run stops here with the tree shown. An empty
    // tree has no root item.
    if (options_.openDevice < 0 || !root || options_.openDevice >= root->childCount()) return;
    QTreeWidgetItem* device = root->child(options_.openDevice);
    dlg.tree()->setCurrentItem(device);
    dlg.openSelectedNode();
    // The device's channels arrive from the platform in the background.
    whenDone(
        dlg, [&dlg] { return dlg.channelQueryRunning(); },
        [this, &dlg, device] {
          // The count is checked only now because the channels are added by the query. openChannel
          // cannot be negative here: the parser sets both numbers together, from digits only.
          if (options_.openChannel >= device->childCount()) {
            emitStatus(QJsonObject{{"event", "error"}, {"text", "no such channel"}});
            return;
          }
          dlg.tree()->setCurrentItem(device->child(options_.openChannel));
          dlg.command(2000);  // open it
          if (options_.cameraCommand == 0) return;
          // Waits for the video request to end, whatever its result.
          whenDone(
              dlg, [&dlg] { return dlg.requestRunning(); },
              [this, &dlg] {
                dlg.command(2002);
                dlg.command(options_.cameraCommand);
              },
              kCameraCommandDelayMs);
        },
        kQueryPollMs);
  });
}

void CClientApp::saveScreenshot(QWidget& window) {
  const bool saved = window.grab().save(options_.screenshotPath);
  emitStatus(QJsonObject{{"event", "screenshot"}, {"path", options_.screenshotPath}, {"saved", saved}});
}

int CClientApp::runMain() {
  // The handset set the framework's registry key here; nothing is kept there.
  MainDlgOptions mo;
  mo.screen = options_.screen;
  mo.design = processScreenDesign();
  mo.report = [this](const QJsonObject& record) { emitStatus(record); };
  if (headless_) mo.showMessage = [](const QString&) {};  // reported through `report` already
  VideoBackends backends = makeBackends();
  backends.firstPicture = [this](std::chrono::steady_clock::time_point playSent) {
    // Taken before the record is queued, so a busy user-interface thread does not lengthen the
    // measured times.
    const auto now = std::chrono::steady_clock::now();
    const QJsonObject record{{"event", "first_picture"},
                             {"since_login_ms", millisecondsBetween(loginStarted_, now)},
                             {"since_play_ms", millisecondsBetween(playSent, now)}};
    // Status lines go out from the user-interface thread, one whole line at a time.
    QMetaObject::invokeMethod(
        qApp, [this, record] { emitStatus(record); }, Qt::QueuedConnection);
  };
  CMainDlg dlg(mo, std::move(backends));
  scheduleMainActions(dlg);
  dlg.exec();
  // One deadline is shared by all abandoned works: if the first takes 700 ms, the second has about
  // 300 ms left. Past the deadline the wait is clamped to 0, which still tells whether a work has
  // finished. The first unfinished one ends the loop, and the exit code stays kExitOk.
  const auto graceEnd = std::chrono::steady_clock::now() + kAbandonedGrace;
  for (const auto& work : dlg.abandonedWorks()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(graceEnd - std::chrono::steady_clock::now());
    if (!work->waitFinished(std::max(left, std::chrono::milliseconds(0)))) {
      emitStatus(QJsonObject{{"event", "abandoned"}, {"finished", false}});
      break;
    }
  }
  emitStatus(QJsonObject{{"event", "end"}});
  return kExitOk;
}

int CClientApp::run(QApplication& app) {
  CSingleInstance instance(QApplication::applicationFilePath());
  if (options_.singleInstance) {
    // The handler is set before claim(), so it is in place once this instance can be asked to come
    // forward.
    instance.onRaiseRequest([&app] {
      for (QWidget* w : app.topLevelWidgets()) {
        if (!w->isVisible()) continue;
        w->raise();
        w->activateWindow();
      }
    });
    if (!instance.claim()) {
      emitStatus(QJsonObject{{"event", "already_running"}});
      return kExitOk;
    }
  }
  if (!startUp()) return kExitStartFailed;
  // Declared outside the block so that it lives through both dialogs: the time for the login
  // counts towards the limit.
  QTimer endTimer;
  if (options_.exitAfterSeconds > 0) {
    // A bounded run ends whichever dialog is open then, as if its close button was used.
    endTimer.setSingleShot(true);
    QObject::connect(&endTimer, &QTimer::timeout, [this] {
      emitStatus(QJsonObject{{"event", "time_up"}});
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      if (!options_.screenshotPath.isEmpty()) saveScreenshot(*dialog);
      // Ending the login dialog this way makes run() return kExitCancelled; after the main dialog
      // it returns kExitOk.
      dialog->reject();
    });
    // Fractions of a second count: 2.5 becomes 2500 ms.
    endTimer.start(static_cast<int>(options_.exitAfterSeconds * 1000));
  }
  if (!runLogin()) return kExitCancelled;
  return runMain();
}

}  // namespace rv
