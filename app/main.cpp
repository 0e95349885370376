// roamview: the surveillance client's program.

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/app_options.h"
#include "app/client_app.h"

int main(int argc, char** argv) {
  int code = 0;
  {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("roamview"));
    QString error;
    const std::optional<rv::AppOptions> options = rv::parseAppOptions(QApplication::arguments(), &error);
    if (!options) {
      std::fprintf(stderr, "roamview: %s\n", error.toLocal8Bit().constData());
      return 64;
    }
    rv::CClientApp client(*options);
    code = client.run(app);
  }
  // The platform login client and its threads live until the process ends; the process
  // ends here without running their destructors.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
