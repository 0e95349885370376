#pragma once
// The command line of the client:
//   --screen WxH         the handset screen (default 480x640; 240x320 the small design)
//   --landscape          the screen turned (width and height swapped)
//   --config PATH        the configuration file (else $ROAMVIEW_CONFIG, else
//                        $XDG_CONFIG_HOME/roamview/nev.conf)
//   --secret-key PATH    the key of the remembered passwords (else beside the default config)
//   --server HOST[:PORT] --user NAME --password-stdin    prefill the login dialog
//   --auto-login         log in at once with the prefilled fields
//   --open-channel D:C   after login: open device D's channel C (0-based, tree order)
//   --camera-command ID  after the channel plays: press camera button ID (3000..3009)
//   --exit-after SECONDS end the program after this long (headless runs)
//   --json-status        print one JSON object per line on standard output for each change
//   --screenshot PATH    save a picture of the main window once it is laid out (with
//                        --exit-after: of the window open at the end)
//   --no-single-instance start even when another instance runs
//   -h, --help           print the usage (appUsage()) and end

#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace rv {

struct AppOptions {
  QSize screen{480, 640};
  QString configPath;
  QString secretKeyPath;
  QString server;
  int32_t port = -1;  // -1: not given
  QString user;
  bool passwordFromStdin = false;
  bool autoLogin = false;
  int openDevice = -1;
  int openChannel = -1;
  int32_t cameraCommand = 0;
  double exitAfterSeconds = 0;
  bool jsonStatus = false;
  QString screenshotPath;
  bool singleInstance = true;
  bool help = false;  // --help or -h: print appUsage() and end; the rest is not read
};

// Qt takes its own single-dash options (-platform NAME, -style NAME, -reverse ...) out of the
// command line when the application object is made. The command line is read once before that
// (to answer --help and a wrong command line without a display) and once after it.
enum class ToolkitOptions {
  kTaken,       // Qt has removed its options: every argument is the program's
  kStillThere,  // single-dash arguments but -h, and a plain word after one, are left to Qt
};

// nullopt with `error` set when the command line is not understood.
std::optional<AppOptions> parseAppOptions(const QStringList& arguments, QString* error,
                                          ToolkitOptions toolkit = ToolkitOptions::kTaken);

// The usage: the synopsis, then one line per option with what it does.
QString appUsage();

}  // namespace rv
