#include "menubar/qt/browser.h"

#include <QDesktopServices>
#include <QUrl>

#ifdef HEARTHOLD_HAVE_QTDBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#endif

namespace hearthold::menubar {

void openInBrowser(const std::string& url) {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

bool trayMenuIsExported() {
#ifdef HEARTHOLD_HAVE_QTDBUS
  // Qt exports the tray through D-Bus exactly when a StatusNotifier host is registered.
  const QString watcher = "org.kde.StatusNotifierWatcher";
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(watcher)) {
    return false;
  }
  QDBusInterface iface(watcher, "/StatusNotifierWatcher", watcher, bus);
  return iface.property("IsStatusNotifierHostRegistered").toBool();
#else
  return false;
#endif
}

}  // namespace hearthold::menubar
