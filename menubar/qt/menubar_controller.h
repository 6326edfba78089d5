#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "menubar/core/controller.h"
#include "menubar/core/dialogs.h"
#include "menubar/core/updater.h"
#include "menubar/qt/dialog_presenter.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace hearthold::menubar {

// What the controller needs from the rest of the app; main builds the production ones.
struct ControllerDeps {
  StatusClient& client;
  Updater& updater;
  WebWindow& web;
  DialogPresenter& dialogs;
  // Hands a URL to the desktop's default handler (the browser).
  std::function<void(const std::string&)> openInBrowser;
  std::string version;  // the app's version text ("dev" when the build has none)
  Calendar calendar;
  std::function<Format::Time()> now;
  // Whether the tray's menu is our own widget, in which the Option (Alt) key can swap
  // items; menus exported to a desktop shell show the browser items as plain entries.
  bool menuCanSwapAlternates = true;
  // Milliseconds between polls.
  int pollIntervalMs = 5000;
};

// The tray icon with the mark and time left, its menu, and the app's dialogs. Polls the
// daemon every five seconds and redraws from the answer; an open menu is never rebuilt
// under the pointer. Lives on the GUI thread for the life of the app.
class MenuBarController final : public QObject {
 public:
  explicit MenuBarController(ControllerDeps deps);
  ~MenuBarController() override;

  void showInfo();
  void openStatus();
  void openSettings();
  void openStatusInBrowser();
  void openSettingsInBrowser();
  void showInstallHelp();
  void checkForUpdates();
  void installUpdate();

  // For tests and screenshots: what is on screen now.
  QMenu* menu() const { return menu_.get(); }
  QSystemTrayIcon* trayIcon() const { return tray_.get(); }
  const StatusView& view() const { return view_; }
  QImage trayImageNow() const { return image_; }
  const MenuModel& model() const { return model_; }
  // Shows the Option-key alternates instead of the items they stand for.
  void showAlternates(bool on);

 private:
  void poll();
  void update(std::optional<StatusResponse> response);
  void apply();
  void rebuildMenu();
  void updaterChanged();
  void menuDidClose();
  void run(Action action);
  void notice(const Dialog& dialog) { deps_.dialogs.present(dialog); }

  ControllerDeps deps_;
  MenuModel model_;
  StatusView view_;
  QImage image_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  QTimer timer_;
  QPointer<QAction> progressItem_;
  std::unique_ptr<QObject> altFilter_;
  bool alternatesShown_ = false;
  // Lets callbacks from other threads find out, on the GUI thread, that we are gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace hearthold::menubar
