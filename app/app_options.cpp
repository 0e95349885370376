/*
 * Turns the argument list into an AppOptions in one pass from left to right, and holds the usage
 * text. An option with a value pulls the next argument through a small lambda that moves the loop
 * index on, so the value is not read again as an option. The first mistake ends the parse with
 * nullopt and a message, while --help ends it early with success. --landscape is only noted in the
 * loop and applied after it, so it may stand before or after --screen.
 */
#include "app/app_options.h"

#include <QRegularExpression>

namespace rv {

namespace {

// Both bounds are inclusive and are checked on each side before --landscape turns the screen.
constexpr int kMinScreenSide = 120;
constexpr int kMaxScreenSide = 4096;

// Signs and spaces fail the match, and at most four digits keep toInt() from overflowing.
// "240x320" gives 240 by 320; "5000x300" has the right form but fails the range. `out` is written
// only on success.
bool parseScreen(const QString& text, QSize* out) {
  static const QRegularExpression form(QStringLiteral("^(\\d{1,4})x(\\d{1,4})$"));
  const QRegularExpressionMatch m = form.match(text);
  if (!m.hasMatch()) return false;
  const int w = m.captured(1).toInt();
  const int h = m.captured(2).toInt();
  if (w < kMinScreenSide || h < kMinScreenSide || w > kMaxScreenSide || h > kMaxScreenSide) return false;
  *out = QSize(w, h);
  return true;
}

// Splits at the last colon: "host:9200" gives server "host" and port 9200. With no colon the whole
// text is the server and the port stays at -1 unless set earlier. ":9200" fails for want of a
// host, and "host:" fails because an empty text is not a number.
bool parseServer(const QString& text, AppOptions* o) {
  const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
  if (colon < 0) {
    o->server = text;
    return !text.isEmpty();
  }
  bool ok = false;
  const int port = text.mid(colon + 1).toInt(&ok);
  if (!ok || port < 0 || port > 65535 || colon == 0) return false;
  o->server = text.left(colon);
  o->port = port;
  return true;
}

// "-h" and a lone "-" stay with the program, so help can be answered while Qt's options are still
// in the list.
bool isToolkitOption(const QString& arg) {
  return arg.size() > 1 && arg.startsWith(QLatin1Char('-')) && !arg.startsWith(QLatin1String("--")) &&
         arg != QLatin1String("-h");
}

}  // namespace

// The text repeats limits that parseAppOptions() checks, such as 3000..3009 and 3600, so a change
// to one needs the same change here.
QString appUsage() {
  return QStringLiteral(
      "usage: roamview [--server HOST[:PORT]] [--user NAME] [--password-stdin] [--auto-login]\n"
      "                [--screen WxH] [--landscape] [--config FILE] [--secret-key FILE]\n"
      "                [--open-channel DEVICE:CHANNEL] [--camera-command 3000..3009]\n"
      "                [--exit-after SECONDS] [--json-status] [--screenshot FILE.png]\n"
      "                [--no-single-instance] [--help]\n"
      "  --server HOST[:PORT]      the login dialog's server (and port)\n"
      "  --user NAME               the login dialog's user name\n"
      "  --password-stdin          the password: the first line of standard input\n"
      "  --auto-login              log in at once with the filled-in fields\n"
      "  --screen WxH              the handset screen (default 480x640; 240x320 the small design)\n"
      "  --landscape               the screen turned: width and height swapped\n"
      "  --config FILE             the remembered servers (else $ROAMVIEW_CONFIG, else\n"
      "                            $XDG_CONFIG_HOME/roamview/nev.conf)\n"
      "  --secret-key FILE         the key the remembered passwords are sealed with (else beside nev.conf)\n"
      "  --open-channel D:C        after login, open device D's channel C (from 0, in tree order)\n"
      "  --camera-command ID       once the channel plays, press camera button ID (3000..3009)\n"
      "  --exit-after SECONDS      end after this long (0 to 3600)\n"
      "  --json-status             one JSON object per line on standard output for each step\n"
      "  --screenshot FILE.png     save a picture of the main window once it is laid out\n"
      "                            (with --exit-after: of the window open at the end)\n"
      "  --no-single-instance      start even when another instance runs\n"
      "  -h, --help                print this help and end\n"
      "Without a display, run headless: QT_QPA_PLATFORM=offscreen roamview --json-status ...\n");
}

std::optional<AppOptions> parseAppOptions(const QStringList& arguments, QString* error, ToolkitOptions toolkit) {
  AppOptions o;
  bool landscape = false;
  auto fail = [&](const QString& why) -> std::optional<AppOptions> {
    if (error) *error = why;
    return std::nullopt;
  };
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    // Moves `i` only when an argument is left. The next argument is taken as it stands, even if it
    // starts with a dash.
    auto value = [&](QString* out) {
      if (i + 1 >= arguments.size()) return false;
      *out = arguments[++i];
      return true;
    };
    QString v;
    // In "-platform offscreen --json-status" the first word matches here, the second is skipped as
    // its value and the third is read as usual.
    if (toolkit == ToolkitOptions::kStillThere && isToolkitOption(arg)) {
      // Qt's -platform NAME and the like: a value after one is Qt's too.
      if (i + 1 < arguments.size() && !arguments[i + 1].startsWith(QLatin1Char('-'))) ++i;
    } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
      // Returning at once means that mistakes after --help are not reported; one before it still
      // fails the parse.
      o.help = true;
      return o;
    } else if (arg == QLatin1String("--landscape")) {
      landscape = true;
    } else if (arg == QLatin1String("--auto-login")) {
      o.autoLogin = true;
    } else if (arg == QLatin1String("--password-stdin")) {
      o.passwordFromStdin = true;
    } else if (arg == QLatin1String("--json-status")) {
      o.jsonStatus = true;
    } else if (arg == QLatin1String("--no-single-instance")) {
      o.singleInstance = false;
    } else if (arg == QLatin1String("--screen")) {
      if (!value(&v) || !parseScreen(v, &o.screen)) return fail(QStringLiteral("--screen takes WIDTHxHEIGHT"));
    } else if (arg == QLatin1String("--config")) {
      if (!value(&o.configPath) || o.configPath.isEmpty()) return fail(QStringLiteral("--config takes a path"));
    } else if (arg == QLatin1String("--secret-key")) {
      // An empty path is refused because CClientApp reads an empty string as "not given".
      if (!value(&o.secretKeyPath) || o.secretKeyPath.isEmpty())
        return fail(QStringLiteral("--secret-key takes a path"));
    } else if (arg == QLatin1String("--server")) {
      if (!value(&v) || !parseServer(v, &o)) return fail(QStringLiteral("--server takes HOST or HOST:PORT"));
    } else if (arg == QLatin1String("--user")) {
      if (!value(&o.user)) return fail(QStringLiteral("--user takes a name"));
    } else if (arg == QLatin1String("--open-channel")) {
      static const QRegularExpression form(QStringLiteral("^(\\d{1,4}):(\\d{1,4})$"));
      // A missing value yields a default match object, which has no match, so it ends in the same
      // message as a malformed one.
      const QRegularExpressionMatch m = value(&v) ? form.match(v) : QRegularExpressionMatch();
      if (!m.hasMatch()) return fail(QStringLiteral("--open-channel takes DEVICE:CHANNEL"));
      o.openDevice = m.captured(1).toInt();
      o.openChannel = m.captured(2).toInt();
    } else if (arg == QLatin1String("--camera-command")) {
      bool ok = false;
      // With no value `ok` stays false, so the 0 used in its place is refused and cannot pass for
      // "no command".
      o.cameraCommand = value(&v) ? v.toInt(&ok) : 0;
      if (!ok || o.cameraCommand < 3000 || o.cameraCommand > 3009)
        return fail(QStringLiteral("--camera-command takes 3000..3009"));
    } else if (arg == QLatin1String("--exit-after")) {
      bool ok = false;
      o.exitAfterSeconds = value(&v) ? v.toDouble(&ok) : 0;
      // 0 is refused because the field uses it for a run without a time limit.
      if (!ok || o.exitAfterSeconds <= 0 || o.exitAfterSeconds > 3600)
        return fail(QStringLiteral("--exit-after takes seconds (0 to 3600)"));
    } else if (arg == QLatin1String("--screenshot")) {
      if (!value(&o.screenshotPath) || o.screenshotPath.isEmpty())
        return fail(QStringLiteral("--screenshot takes a path"));
    } else {
      return fail(QStringLiteral("unknown option ") + arg);
    }
  }
  // Only an upright size is turned: 480x640 becomes 640x480, while a given 640x480 stays as it is.
  if (landscape && o.screen.width() < o.screen.height()) o.screen.transpose();
  return o;
}

}  // namespace rv
