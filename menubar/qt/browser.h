#pragma once

#include <string>

#include "menubar/core/updater.h"

namespace hearthold::menubar {

// Hands a URL to the desktop's default handler (the browser); does nothing else.
void openInBrowser(const std::string& url);

// Until the app has a web window of its own, the daemon's pages open in the browser.
class BrowserWebWindow final : public WebWindow {
 public:
  void open(const std::string& url) override { openInBrowser(url); }
  // Pages already handed to the browser are out of the app's reach.
  void forget() override {}
};

// True when the tray's menu is exported to the desktop shell (StatusNotifierItem over
// D-Bus) instead of being our own widget; such menus cannot swap items while a key is held.
bool trayMenuIsExported();

}  // namespace hearthold::menubar
