#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

namespace hearthold::menubar {

// An installable release from the update manifest.
struct Release {
  std::string version;
  std::string file;
  std::int64_t size = 0;  // bytes
  std::string sha256;     // lower-case hexadecimal
  std::string url;

  friend bool operator==(const Release&, const Release&) = default;
};

// Where the updater stands; the menu draws its first line from it.
struct Phase {
  enum class Kind { idle, available, downloading, installing };
  Kind kind = Kind::idle;
  Release release;  // all but idle
  int percent = 0;  // downloading only, 0..100

  static Phase idle() { return {}; }
  static Phase available(Release r) { return {Kind::available, std::move(r), 0}; }
  static Phase downloading(Release r, int p) { return {Kind::downloading, std::move(r), p}; }
  static Phase installing(Release r) { return {Kind::installing, std::move(r), 0}; }
};

// Why an install did not happen.
struct Failure {
  enum class Kind { download, install, checksum };
  Kind kind = Kind::download;
  std::string text;

  // The text the failure dialog shows.
  std::string message() const;
};

// The result of one manifest check: an error (its message is what the dialog shows), or a
// newer release, or none when the installed version is current.
using CheckResult = base::Result<std::optional<Release>>;

// Release checks and installs. All calls and all callbacks happen on the app's main
// thread. The menu-bar controller only talks to this interface, so the platform's updater
// slots in behind it.
class Updater {
 public:
  virtual ~Updater() = default;
  virtual const Phase& phase() const = 0;
  // Called after every phase change.
  virtual void setOnChange(std::function<void()> onChange) = 0;
  // Schedules the periodic checks.
  virtual void start() = 0;
  // One check; the completion (may be empty) runs after the phase has been updated.
  virtual void check(std::function<void(const CheckResult&)> completion) = 0;
  // Downloads, verifies and installs; the completion gets none on success. Not called at
  // all when an install is already under way.
  virtual void install(const Release& release,
                       std::function<void(const std::optional<Failure>&)> completion) = 0;
  // The version a finished update left behind for this start to confirm, once.
  virtual std::optional<std::string> consumeMarker() = 0;
  // The running version ("0" when unknown) and the update service's base URL.
  virtual std::string installed() const = 0;
  virtual std::string base() const = 0;
};

// The updater of a build without one: it never finds a release and says so when asked,
// rather than claiming the installed version is current.
class UnavailableUpdater final : public Updater {
 public:
  UnavailableUpdater(std::string installed, std::string base)
      : installed_(std::move(installed)), base_(std::move(base)) {}
  const Phase& phase() const override { return phase_; }
  void setOnChange(std::function<void()>) override {}
  void start() override {}
  void check(std::function<void(const CheckResult&)> completion) override;
  void install(const Release&, std::function<void(const std::optional<Failure>&)>) override {}
  std::optional<std::string> consumeMarker() override { return std::nullopt; }
  std::string installed() const override { return installed_; }
  std::string base() const override { return base_; }

 private:
  Phase phase_;
  std::string installed_;
  std::string base_;
};

// Opens a page of the daemon in the app's own window (the platform's web window slots in
// behind it). Main thread only.
class WebWindow {
 public:
  virtual ~WebWindow() = default;
  virtual void open(const std::string& url) = 0;
  // Hides the window and drops the page it shows: the program on the daemon's port has
  // failed to prove it is the daemon, and the page's forms would now post to it.
  virtual void forget() = 0;
};

}  // namespace hearthold::menubar
