#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "menubar/core/status.h"

namespace hearthold::menubar {

// What the status title shows: the time left of the most constrained application, the
// reason it is stopped, nothing (no limit applies) or that no status could be read.
struct TitleState {
  enum class Kind { timeLeft, stopped, unlimited, daemonDown };

  Kind kind = Kind::daemonDown;
  std::int64_t seconds = 0;  // timeLeft only
  std::string reason;        // stopped only

  static TitleState timeLeft(std::int64_t s) { return {Kind::timeLeft, s, {}}; }
  static TitleState stopped(std::string r) { return {Kind::stopped, 0, std::move(r)}; }
  static TitleState unlimited() { return {Kind::unlimited, 0, {}}; }
  static TitleState daemonDown() { return {Kind::daemonDown, 0, {}}; }

  // The most constrained application decides: blocked beats everything, then the least
  // time left; on equal footing the first in the response wins.
  static TitleState from(const wire::StatusResponse& response);
  // The title text; none for unlimited (icon only).
  std::optional<std::string> text() const;

  friend bool operator==(const TitleState&, const TitleState&) = default;
};

}  // namespace hearthold::menubar
