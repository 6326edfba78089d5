#pragma once

#include <string>

namespace hearthold::notify {

// Desktop messages for the child. Both operations return at once: the desktop work runs
// in a task of its own and its failures are only logged, never reported to the caller.
// Implementations are safe to call from any thread.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // A modal dialog with one button; does not wait for the button.
  virtual void Dialog(const std::string& title, const std::string& text) = 0;
  // A banner notification.
  virtual void Notify(const std::string& title, const std::string& text) = 0;
};

}  // namespace hearthold::notify
