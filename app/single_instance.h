#pragma once
// Keeps a second instance of the program out: the first one holds a lock file and a
// local server named from the executable's path; a later one asks it, through that
// server, to bring its window to the front, and ends. When the holder does not answer
// within 40 tries 250 ms apart, the later one starts all the same.
//
// Threads: the user-interface thread only.

#include <QLocalServer>
#include <QLockFile>
#include <QString>
#include <functional>
#include <memory>

namespace rv {

class CSingleInstance {
 public:
  static constexpr int kTries = 40;
  static constexpr int kTryMs = 250;

  // `key` names the lock and the server (the executable's path, usually).
  explicit CSingleInstance(const QString& key);
  ~CSingleInstance();

  // True when this process is to go on; false when a running one was brought to the front.
  bool claim();
  // Called (user-interface thread) when a later instance asks for the window.
  void onRaiseRequest(std::function<void()> raise) { raise_ = std::move(raise); }

  static QString nameFor(const QString& key);

 private:
  bool askRunningInstance();
  void listen();

  QString name_;
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> raise_;
};

}  // namespace rv
