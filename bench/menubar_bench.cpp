#include <benchmark/benchmark.h>

#include <string>

#include "menubar/core/controller.h"
#include "menubar/core/status.h"

namespace {

using namespace hearthold::menubar;

std::string body(int apps) {
  std::string out =
      R"({"machine_id":"m","machine_name":"n","now":"2026-03-02T16:00:00+09:00","apps":[)";
  for (int i = 0; i < apps; ++i) {
    if (i) out += ',';
    out += R"({"id":"app)" + std::to_string(i) + R"(","name":"Application )" + std::to_string(i) +
           R"(","running":false,"used_today":600,"used_week":3600,"daily_seconds":3600,)"
           R"("weekly_seconds":0,"remaining":)" +
           std::to_string(60 * i) +
           R"(,"daily_remaining":3000,"weekly_remaining":-1,"blocked":false,"reason":"",)"
           R"("in_window":true,"window_end":null,"today":{"day":"mon","enabled":true,)"
           R"("limit_seconds":3600,"windows":[]},"today_windows":[],"next_allowed":null})";
  }
  return out + R"(],"pin_set":true,"sync":{"managed":true,"server_url":"https://x","child_name":)"
               R"("민지","device_id":"d","policy_version":3,"last_sync_at":null,)"
               R"("last_success_at":null,"last_error":"","online":true}})";
}

void BM_Decode(benchmark::State& state) {
  const std::string text = body(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(decodeStatus(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Decode)->Arg(3)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_PollToMenuModel(benchmark::State& state) {
  const std::string text = body(static_cast<int>(state.range(0)));
  const auto now = *Format::parse("2026-03-02T16:00:00+09:00");
  const Calendar cal{"Asia/Seoul"};
  MenuModel model;
  for (auto _ : state) {
    model.update(decodeStatus(text));
    benchmark::DoNotOptimize(model.view(Phase::idle()));
    benchmark::DoNotOptimize(model.menu(Phase::idle(), now, cal));
  }
}
BENCHMARK(BM_PollToMenuModel)->Arg(3)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
