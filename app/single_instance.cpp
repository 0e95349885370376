/*
 * Decides at start-up whether this process goes on. The lock file settles who is first; the local
 * socket only carries the raise request to the holder. The lock and the server are members, so the
 * guard lasts as long as this object.
 */
#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace rv {

namespace {
constexpr char kRaiseMessage[] = "raise\n";
}

CSingleInstance::CSingleInstance(const QString& key) : name_(nameFor(key)) {}

CSingleInstance::~CSingleInstance() = default;

// The 16 hex digits give every key a name of 25 characters without slashes, fit for both a file
// name and a socket name.
QString CSingleInstance::nameFor(const QString& key) {
  const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
  return QStringLiteral("roamview-") + QString::fromLatin1(digest);
}

bool CSingleInstance::claim() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  lock_ = std::make_unique<QLockFile>(dir + QStringLiteral("/") + name_ + QStringLiteral(".lock"));
  lock_->setStaleLockTime(0);  // a lock whose process is gone is taken over
  if (lock_->tryLock(0)) {
    listen();
    return true;
  }
  if (askRunningInstance()) return false;
  lock_.reset();
  return true;  // the holder never answered: go on without the guard
}

// The retries also cover the moment when the holder has its lock but does not listen yet.
bool CSingleInstance::askRunningInstance() {
  for (int i = 0; i < kTries; ++i) {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (socket.waitForConnected(kTryMs)) {
      socket.write(kRaiseMessage);
      socket.waitForBytesWritten(kTryMs);
      socket.disconnectFromServer();
      return true;
    }
    QThread::msleep(kTryMs);
  }
  return false;
}

void CSingleInstance::listen() {
  // Reached only with the lock held, so the name is not taken from a live holder.
  QLocalServer::removeServer(name_);  // a socket file left by a process that died
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name_)) return;
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
      QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
        // raise_ is looked up when the message arrives, so the handler may be set after claim().
        if (peer->readAll().startsWith("raise") && raise_) raise_();
        peer->disconnectFromServer();
      });
      QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    }
  });
}

}  // namespace rv
