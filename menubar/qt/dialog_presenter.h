#pragma once

#include "menubar/core/dialogs.h"

namespace hearthold::menubar {

// Shows a dialog modally and answers the index of the button chosen (-1 when closed
// otherwise). The poll timer keeps running during it. Main thread only.
class DialogPresenter {
 public:
  virtual ~DialogPresenter() = default;
  virtual int present(const Dialog& dialog) = 0;
};

// A QMessageBox with the buttons in the given order, kept above other windows and
// centred, because an app without a window of its own would otherwise open its dialogs
// behind whatever the user is looking at.
class MessageBoxPresenter final : public DialogPresenter {
 public:
  int present(const Dialog& dialog) override;
};

}  // namespace hearthold::menubar
