// roamview: the surveillance client's program.

#include <QApplication>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "app/app_options.h"
#include "app/client_app.h"
#include "platform/environment.h"

namespace {

// The exit codes of a command line not understood (sysexits' EX_USAGE) and of no display.
constexpr int kExitUsage = 64;
constexpr int kExitNoDisplay = 1;

constexpr char kHeadlessHint[] = "to run headless, set QT_QPA_PLATFORM=offscreen and add --json-status";

// Qt ends the process inside QApplication's constructor when it cannot open a display, so
// the program looks for one first: a platform chosen (QT_QPA_PLATFORM, -platform) or an X or
// Wayland display named (DISPLAY, WAYLAND_DISPLAY, -display).
bool displayNamed(const QStringList& arguments) {
  if (rv::platform::environmentNamesADisplay()) return true;
  return arguments.contains(QLatin1String("-platform")) || arguments.contains(QLatin1String("-display"));
}

// A display is named but cannot be opened (a stale DISPLAY after ssh, no Wayland plugin):
// Qt reports it as a fatal message and aborts. While the application object is made, that
// message ends the program with the same one line and exit code as no display at all.
std::atomic<bool> gOpeningDisplay{false};
QtMessageHandler gQtHandler = nullptr;

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg && gOpeningDisplay.load()) {
    std::fprintf(stderr, "roamview: the display cannot be opened; %s\n", kHeadlessHint);
    std::fflush(stderr);
    std::_Exit(kExitNoDisplay);
  }
  gQtHandler(type, context, message);
}

QStringList commandLine(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

// nullopt with the message and usage on standard error when the command line is wrong.
std::optional<rv::AppOptions> readOptions(const QStringList& arguments, rv::ToolkitOptions toolkit) {
  QString error;
  std::optional<rv::AppOptions> options = rv::parseAppOptions(arguments, &error, toolkit);
  if (!options)
    std::fprintf(stderr, "roamview: %s\n%s", error.toLocal8Bit().constData(), rv::appUsage().toLocal8Bit().constData());
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // --help and a wrong command line are answered before Qt is started: they need no display.
  const QStringList arguments = commandLine(argc, argv);
  const std::optional<rv::AppOptions> early = readOptions(arguments, rv::ToolkitOptions::kStillThere);
  if (!early) return kExitUsage;
  if (early->help) {
    std::fputs(rv::appUsage().toLocal8Bit().constData(), stdout);
    return 0;
  }
  if (!displayNamed(arguments)) {
    std::fprintf(stderr, "roamview: no display is available (DISPLAY and WAYLAND_DISPLAY are unset); %s\n",
                 kHeadlessHint);
    return kExitNoDisplay;
  }

  int code = 0;
  {
    gQtHandler = qInstallMessageHandler(onQtMessage);
    gOpeningDisplay = true;
    QApplication app(argc, argv);
    gOpeningDisplay = false;
    QApplication::setApplicationName(QStringLiteral("roamview"));
    // Read again without Qt's own options, which Qt has now taken out.
    const std::optional<rv::AppOptions> options = readOptions(QApplication::arguments(), rv::ToolkitOptions::kTaken);
    if (!options) return kExitUsage;
    rv::CClientApp client(*options);
    code = client.run(app);
  }
  // The platform login client and its threads live until the process ends; the process
  // ends here without running their destructors.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
