#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "menubar/qt/menubar_controller.h"

namespace hearthold::menubar {

// The application's delegate: holds the one controller once launching has finished and
// routes information requests (from later copies) to it. A request is never handled
// inside the callback that brings it: it is queued on the event loop, and one that
// arrives before the controller exists is shown once, right after it is made.
class AppDelegate final : public QObject {
 public:
  using Factory = std::function<std::unique_ptr<MenuBarController>()>;

  void finishLaunching(const Factory& makeController);
  void requestInfo();
  MenuBarController* menuBar() const { return menuBar_.get(); }

 private:
  std::unique_ptr<MenuBarController> menuBar_;
  bool showInfoWhenReady_ = false;
};

}  // namespace hearthold::menubar
