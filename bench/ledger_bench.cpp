// Ledger costs on the monitor's path: one AddUsage per application and tick, and two range
// sums (today, this week) per application and tick over a ledger holding two years of rows
// for 50 applications on two machine ids.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/zoned_time.h"
#include "ledger/ledger.h"
#include "policy/policy.h"

namespace {

using hearthold::base::CivilDate;
using hearthold::ledger::Ledger;
using hearthold::ledger::UsageRow;

constexpr int kApps = 50;
constexpr int kDays = 730;
const CivilDate kToday{2026, 12, 16};

std::string appID(int i) { return "app-" + std::to_string(i); }

class TempLedger {
 public:
  TempLedger() {
    char tmpl[] = "/tmp/hearthold-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir_ = tmpl;
    auto l = Ledger::Open(path(), clock_);
    if (!l) {
      std::fprintf(stderr, "open: %s\n", l.error().message().c_str());
      std::abort();
    }
    ledger_ = std::move(*l);
  }
  ~TempLedger() {
    (void)ledger_->Close();
    std::filesystem::remove_all(dir_);
  }
  std::string path() const { return dir_ + "/ledger.db"; }
  Ledger& ledger() { return *ledger_; }

 private:
  hearthold::base::SystemWallClock clock_;
  std::string dir_;
  std::unique_ptr<Ledger> ledger_;
};

// Two years of rows for every application on this machine and "__remote__".
void fill(Ledger& ledger) {
  for (std::string machine : {std::string("machine-1"), std::string("__remote__")}) {
    std::vector<UsageRow> rows;
    rows.reserve(kApps * kDays);
    for (int d = 0; d < kDays; ++d) {
      std::string day = kToday.addDays(-d).text();
      for (int a = 0; a < kApps; ++a) rows.push_back({"", day, appID(a), 60 + d % 7 + a, 0});
    }
    if (!ledger.ReplaceRows(machine, rows)) std::abort();
  }
}

void printQueryPlan(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return;
  sqlite3_stmt* st = nullptr;
  const char* sql =
      "EXPLAIN QUERY PLAN SELECT COALESCE(SUM(seconds), 0) FROM usage "
      "WHERE app_id = ?1 AND day >= ?2 AND day <= ?3";
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::fprintf(stderr, "UsedRange query plan: %s\n",
                   reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}

void BM_AddUsage(benchmark::State& state) {
  TempLedger t;
  std::string day = kToday.text();
  int i = 0;
  for (auto _ : state) {
    if (!t.ledger().AddUsage("machine-1", day, appID(i++ % kApps), 2)) {
      state.SkipWithError("AddUsage failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddUsage);

class FilledLedger : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    if (ledger_) return;
    ledger_ = std::make_unique<TempLedger>();
    fill(ledger_->ledger());
    printQueryPlan(ledger_->path());
  }
  static std::unique_ptr<TempLedger> ledger_;
};
std::unique_ptr<TempLedger> FilledLedger::ledger_;

BENCHMARK_DEFINE_F(FilledLedger, UsedRangeWeek)(benchmark::State& state) {
  auto week =
      hearthold::base::ZonedTime::local("Asia/Seoul", kToday.year, kToday.month, kToday.day, 12);
  auto [first, last] = hearthold::policy::WeekRange(*week, "mon");
  int i = 0;
  for (auto _ : state) {
    auto r = ledger_->ledger().UsedRange(appID(i++ % kApps), first, last);
    if (!r) {
      state.SkipWithError("UsedRange failed");
      break;
    }
    benchmark::DoNotOptimize(*r);
  }
}
BENCHMARK_REGISTER_F(FilledLedger, UsedRangeWeek);

// One monitor pass: for each of 50 applications the day key, the week range, today's sum
// and the week's sum.
BENCHMARK_DEFINE_F(FilledLedger, MonitorPassSums50Apps)(benchmark::State& state) {
  auto now =
      hearthold::base::ZonedTime::local("Asia/Seoul", kToday.year, kToday.month, kToday.day, 12);
  for (auto _ : state) {
    for (int a = 0; a < kApps; ++a) {
      std::string id = appID(a);
      std::string day = hearthold::policy::DayKey(*now);
      auto [first, last] = hearthold::policy::WeekRange(*now, "mon");
      auto today = ledger_->ledger().UsedToday(id, day);
      auto week = ledger_->ledger().UsedRange(id, first, last);
      if (!today || !week) {
        state.SkipWithError("sum failed");
        return;
      }
      benchmark::DoNotOptimize(*today + *week);
    }
  }
}
BENCHMARK_REGISTER_F(FilledLedger, MonitorPassSums50Apps)->Unit(benchmark::kMicrosecond);

}  // namespace
