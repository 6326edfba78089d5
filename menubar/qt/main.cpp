// hearthold-menubar: the child's everyday view of Hearthold in the system tray.
#include <QApplication>
#include <QUrl>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "menubar/core/daemon.h"
#include "menubar/core/dialogs.h"
#include "menubar/core/instance.h"
#include "menubar/core/updater.h"
#include "menubar/qt/app_delegate.h"
#include "menubar/qt/browser.h"
#include "menubar/qt/dialog_presenter.h"
#include "menubar/qt/local_instance.h"
#include "menubar/qt/menubar_controller.h"
#include "menubar/qt/status_client_qt.h"

namespace {

using namespace hearthold::menubar;

// HEARTHOLD_UPDATE_BASE when it holds a URL, else the build's service endpoint.
std::string updateBase() {
  QUrl url(qEnvironmentVariable("HEARTHOLD_UPDATE_BASE"), QUrl::StrictMode);
  if (url.isValid() && !url.scheme().isEmpty()) return url.toString().toStdString();
  return HEARTHOLD_DEFAULT_SERVER_URL;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Hearthold");
  QApplication::setApplicationVersion(HEARTHOLD_VERSION);
  // Closing a dialog or window never ends the app; launchd (or the session) does.
  QApplication::setQuitOnLastWindowClosed(false);

  // Declared before the delegate so the controller, which refers to them, goes first.
  std::unique_ptr<QtStatusClient> client;
  std::unique_ptr<Updater> updater;
  BrowserWebWindow web;
  MessageBoxPresenter dialogs;
  AppDelegate delegate;

  LocalSocketChannel channel(HEARTHOLD_MENUBAR_APP_ID);
  if (applySingleInstanceRule(std::getenv("HEARTHOLD_ALLOW_MULTI"), channel,
                              [&delegate] { delegate.requestInfo(); }) == Launch::yield) {
    return 0;
  }

  client = std::make_unique<QtStatusClient>(
      QString::fromUtf8(Daemon::statusURL.data(), Daemon::statusURL.size()));
  updater = std::make_unique<UnavailableUpdater>(HEARTHOLD_VERSION, updateBase());
  delegate.finishLaunching([&] {
    return std::make_unique<MenuBarController>(ControllerDeps{
        *client,
        *updater,
        web,
        dialogs,
        openInBrowser,
        versionText(HEARTHOLD_VERSION),
        Calendar{},
        [] { return std::chrono::system_clock::now(); },
        !trayMenuIsExported(),
    });
  });
  return app.exec();
}
