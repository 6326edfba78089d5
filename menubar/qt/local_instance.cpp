#include "menubar/qt/local_instance.h"

#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

namespace hearthold::menubar {
namespace {

constexpr int kConnectMs = 1000;
const QByteArray kShowInfo = "showInfo\n";

}  // namespace

LocalSocketChannel::LocalSocketChannel(QString identifier) : identifier_(std::move(identifier)) {}
LocalSocketChannel::~LocalSocketChannel() = default;

std::optional<std::string> LocalSocketChannel::identifier() const {
  if (identifier_.isEmpty()) return std::nullopt;
  return identifier_.toStdString();
}

QString LocalSocketChannel::socketPath(const QString& id) {
  QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir(runtime).exists()) return runtime + "/" + id + ".sock";
  return QDir::tempPath() + "/" + id + "-" + QString::number(getuid()) + ".sock";
}

bool LocalSocketChannel::signalRunningCopy(const std::string& id) {
  QLocalSocket socket;
  socket.connectToServer(socketPath(QString::fromStdString(id)));
  if (!socket.waitForConnected(kConnectMs)) return false;
  socket.write(kShowInfo);
  socket.waitForBytesWritten(kConnectMs);
  socket.disconnectFromServer();
  return true;
}

void LocalSocketChannel::observe(const std::string& id, std::function<void()> onShowInfo) {
  const QString path = socketPath(QString::fromStdString(id));
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // No copy answered a moment ago, so a socket file here is a leftover.
  QLocalServer::removeServer(path);
  if (!server_->listen(path)) return;
  QObject::connect(
      server_.get(), &QLocalServer::newConnection, server_.get(),
      [this, onShowInfo = std::move(onShowInfo)] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
          QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
          QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, onShowInfo] {
            // Only a short request is ever expected.
            if (socket->bytesAvailable() > 64) {
              socket->abort();
              return;
            }
            if (socket->canReadLine() && socket->readLine() == kShowInfo) {
              onShowInfo();
            }
          });
        }
      });
}

}  // namespace hearthold::menubar
