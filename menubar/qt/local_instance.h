#pragma once

#include <QString>
#include <memory>

#include "menubar/core/instance.h"

class QLocalServer;

namespace hearthold::menubar {

// Single instance through a per-user local socket: it stands in for the running-application
// lookup and the distributed notification of macOS. The socket lives in
// $XDG_RUNTIME_DIR (private to the user) or, without one, in the temporary directory with
// the user id in its name, and is created for the user only. A later copy connects, sends
// "showInfo" and yields; a socket left behind by a copy that crashed is replaced.
class LocalSocketChannel final : public InstanceChannel {
 public:
  // `identifier` as the bundle would give it; empty for none.
  explicit LocalSocketChannel(QString identifier);
  ~LocalSocketChannel() override;

  std::optional<std::string> identifier() const override;
  bool signalRunningCopy(const std::string& id) override;
  void observe(const std::string& id, std::function<void()> onShowInfo) override;

  // The socket path for an identifier.
  static QString socketPath(const QString& id);

 private:
  QString identifier_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace hearthold::menubar
