#include "app/app_options.h"

#include <QRegularExpression>

namespace rv {

namespace {

constexpr int kMinScreenSide = 120;
constexpr int kMaxScreenSide = 4096;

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

}  // namespace

std::optional<AppOptions> parseAppOptions(const QStringList& arguments, QString* error) {
  AppOptions o;
  bool landscape = false;
  auto fail = [&](const QString& why) -> std::optional<AppOptions> {
    if (error) *error = why;
    return std::nullopt;
  };
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    auto value = [&](QString* out) {
      if (i + 1 >= arguments.size()) return false;
      *out = arguments[++i];
      return true;
    };
    QString v;
    if (arg == QLatin1String("--landscape")) {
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
      if (!value(&o.secretKeyPath) || o.secretKeyPath.isEmpty())
        return fail(QStringLiteral("--secret-key takes a path"));
    } else if (arg == QLatin1String("--server")) {
      if (!value(&v) || !parseServer(v, &o)) return fail(QStringLiteral("--server takes HOST or HOST:PORT"));
    } else if (arg == QLatin1String("--user")) {
      if (!value(&o.user)) return fail(QStringLiteral("--user takes a name"));
    } else if (arg == QLatin1String("--open-channel")) {
      static const QRegularExpression form(QStringLiteral("^(\\d{1,4}):(\\d{1,4})$"));
      const QRegularExpressionMatch m = value(&v) ? form.match(v) : QRegularExpressionMatch();
      if (!m.hasMatch()) return fail(QStringLiteral("--open-channel takes DEVICE:CHANNEL"));
      o.openDevice = m.captured(1).toInt();
      o.openChannel = m.captured(2).toInt();
    } else if (arg == QLatin1String("--camera-command")) {
      bool ok = false;
      o.cameraCommand = value(&v) ? v.toInt(&ok) : 0;
      if (!ok || o.cameraCommand < 3000 || o.cameraCommand > 3009)
        return fail(QStringLiteral("--camera-command takes 3000..3009"));
    } else if (arg == QLatin1String("--exit-after")) {
      bool ok = false;
      o.exitAfterSeconds = value(&v) ? v.toDouble(&ok) : 0;
      if (!ok || o.exitAfterSeconds <= 0 || o.exitAfterSeconds > 3600)
        return fail(QStringLiteral("--exit-after takes seconds (0 to 3600)"));
    } else if (arg == QLatin1String("--screenshot")) {
      if (!value(&o.screenshotPath) || o.screenshotPath.isEmpty())
        return fail(QStringLiteral("--screenshot takes a path"));
    } else {
      return fail(QStringLiteral("unknown option ") + arg);
    }
  }
  if (landscape && o.screen.width() < o.screen.height()) o.screen.transpose();
  return o;
}

}  // namespace rv
