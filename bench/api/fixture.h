#pragma once

// A configuration with 20 limited applications and a snapshot source that evaluates them
// the way the monitor does, shared by the API benchmarks.

#include <memory>
#include <string>
#include <vector>

#include "api/server.h"
#include "config/config.h"
#include "policy/policy.h"

namespace hearthold::bench {

inline config::Config twentyApps() {
  config::Config cfg = config::Default();
  cfg.machine_id = "bench-machine";
  cfg.machine_name = "Bench Mac";
  cfg.apps.clear();
  for (int i = 0; i < 20; ++i) {
    config::App app;
    app.id = "app" + std::to_string(i);
    app.name = "Application " + std::to_string(i);
    app.match.path_prefix = "/Applications/App" + std::to_string(i) + ".app/";
    app.weekly_seconds = i % 3 == 0 ? 0 : 18000;
    for (auto day : config::kDayKeys) {
      config::DayRule rule{true, i % 2 == 0 ? 3600 : 0, {}};
      if (i % 4 == 1) rule.windows = {"07:00-08:00", "16:00-21:00"};
      if (i % 5 == 2 && day == "sun") rule.enabled = false;
      app.days[std::string(day)] = rule;
    }
    cfg.apps.push_back(app);
  }
  cfg.Normalize();
  return cfg;
}

// Evaluates every configured application with fixed usage, as a monitor pass would.
class EvaluatingSnapshots final : public feeds::SnapshotSource {
 public:
  explicit EvaluatingSnapshots(std::shared_ptr<config::Store> store) : store_(std::move(store)) {}
  std::vector<feeds::AppSnapshot> Snapshot(const base::ZonedTime& now) override {
    auto cfg = store_->Get();
    std::vector<feeds::AppSnapshot> out;
    out.reserve(cfg->apps.size());
    std::int64_t used = 600;
    for (const auto& app : cfg->apps) {
      feeds::AppSnapshot s;
      s.app = app;
      s.state.running = used % 1200 == 0;
      s.state.used_today = used;
      s.state.used_week = used * 3;
      s.state.verdict = policy::Evaluate(app, used, now, used * 3);
      s.next_allowed = policy::ResumeAt(app, now, cfg->week_start, s.state.verdict);
      out.push_back(std::move(s));
      used += 300;
    }
    return out;
  }

 private:
  std::shared_ptr<config::Store> store_;
};

}  // namespace hearthold::bench
