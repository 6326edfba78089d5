#include <benchmark/benchmark.h>

#include <string>

#include "config/config.h"
#include "config/json.h"
#include "json/reader.h"

namespace {

using hearthold::json::parseText;

// One object with `n` distinct keys: the cost must grow linearly with the body.
std::string manyKeys(int n) {
  std::string s = "{";
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += ',';
    s += "\"k" + std::to_string(i) + "\":0";
  }
  s += '}';
  return s;
}

void BM_ParseManyKeys(benchmark::State& state) {
  const std::string body = manyKeys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = parseText(body);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseManyKeys)->RangeMultiplier(8)->Range(1 << 10, 1 << 17)->Complexity();

// A configuration with 20 applications and 200 blocked domains, as written to disk.
void BM_ParseTypicalConfig(benchmark::State& state) {
  hearthold::config::Config cfg = hearthold::config::Default();
  for (int i = 1; i < 20; ++i) {
    auto app = cfg.apps[0];
    app.id = "app" + std::to_string(i);
    cfg.apps.push_back(app);
  }
  for (int i = 0; i < 200; ++i) {
    cfg.web.blocked_domains.push_back("site" + std::to_string(i) + ".example.com");
  }
  const std::string text = hearthold::config::encodeFile(cfg);
  for (auto _ : state) {
    auto parsed = hearthold::config::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseTypicalConfig);

}  // namespace
