#include "menubar/core/title_state.h"

#include <limits>

#include "menubar/core/format.h"

namespace hearthold::menubar {

TitleState TitleState::from(const wire::StatusResponse& response) {
  if (response.apps.empty()) return unlimited();
  auto key = [](const wire::AppStatus& a) -> std::int64_t {
    if (a.blocked) return 0;
    if (a.remaining < 0) return std::numeric_limits<std::int64_t>::max();
    return a.remaining;
  };
  const wire::AppStatus* best = &response.apps.front();
  std::int64_t bestKey = key(*best);
  for (const wire::AppStatus& a : response.apps) {
    // Strictly smaller only, so the earlier application keeps equal keys.
    if (std::int64_t k = key(a); k < bestKey) {
      best = &a;
      bestKey = k;
    }
  }
  if (best->blocked) return stopped(best->reason);
  if (best->remaining < 0) return unlimited();
  return timeLeft(best->remaining);
}

std::optional<std::string> TitleState::text() const {
  switch (kind) {
    case Kind::timeLeft:
      return Format::hmm(seconds);
    case Kind::stopped:
      if (reason == "day_off") return "쉬는 날";
      if (reason == "schedule") return "쉬는 시간";
      return "끝";
    case Kind::daemonDown:
      return "—";
    case Kind::unlimited:
      break;
  }
  return std::nullopt;
}

}  // namespace hearthold::menubar
