#include "menubar/qt/app_delegate.h"

#include <QTimer>

namespace hearthold::menubar {

void AppDelegate::finishLaunching(const Factory& makeController) {
  menuBar_ = makeController();
  if (showInfoWhenReady_) {
    showInfoWhenReady_ = false;
    requestInfo();
  }
}

void AppDelegate::requestInfo() {
  // The context object makes the queued call vanish with the delegate.
  QTimer::singleShot(0, this, [this] {
    if (menuBar_) {
      menuBar_->showInfo();
    } else {
      showInfoWhenReady_ = true;
    }
  });
}

}  // namespace hearthold::menubar
