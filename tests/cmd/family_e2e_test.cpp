// Two real daemons paired to one child at the real reference parent service: rules flow down,
// usage and web activity flow up, and limits count the whole family's time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/files.h"
#include "base/runner.h"
#include "device_rig.h"
#include "fake_app.h"
#include "tools/parent_process.h"

namespace hearthold::cmd {
namespace {

using namespace std::chrono_literals;
using testing::Device;
using testing::jsonInt;
using testing::ParentServer;
using Clock = std::chrono::steady_clock;

// A reference parent service with one child, "minji".
struct Family {
  testing::TempDir parent_dir;
  ParentServer parent{{"--listen", "127.0.0.1:0", "--data-dir", parent_dir.path()}};

  void pair(Device& device) {
    ASSERT_FALSE(parent.url().empty()) << parent.output();
    auto answer = device.pair(testing::mintPairingCode(parent_dir.path(), "minji"), parent.url());
    ASSERT_EQ(answer.status, 200) << answer.raw << "\n" << device.output();
  }

  testing::ParentRun run(std::vector<std::string> args) {
    args.insert(args.end(), {"--data-dir", parent_dir.path()});
    auto result = testing::runParent(args);
    EXPECT_EQ(result.exit, 0) << result.err;
    return result;
  }

  // Signs `rules_json` as the child's next rules.
  void setRules(const std::string& rules_json) {
    std::string file = parent_dir.file("rules.json");
    ASSERT_TRUE(base::writeFile(file, rules_json, 0600));
    run({"rules", "minji", file});
  }

  // Column `column` of the tab-separated listing `what` ("usage", "web"), keyed by column
  // `key` (header line skipped).
  std::map<std::string, std::string> listing(const std::string& what, int key, int column) {
    std::map<std::string, std::string> out;
    std::istringstream lines(run({what, "minji"}).out);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::vector<std::string> cells;
      std::istringstream fields(line);
      for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
      if (static_cast<int>(cells.size()) > std::max(key, column)) out[cells[key]] = cells[column];
    }
    return out;
  }
};

std::string appRule(const std::string& id, const std::string& prefix, int daily_seconds) {
  std::string days;
  for (auto day : config::kDayKeys) {
    if (!days.empty()) days += ",";
    days +=
        "\"" + std::string(day) + "\":{\"limit_seconds\":" + std::to_string(daily_seconds) + "}";
  }
  return R"({"id":")" + id + R"(","name":")" + id + R"(","match":{"macos":{"path_prefix":")" +
         prefix + R"("}},"days":{)" + days + "}}";
}

std::int64_t appField(const json::Value& status, const std::string& app, const char* key) {
  const json::Value* a = Device::app(status, app);
  return a ? jsonInt(a->find(key)) : -1;
}

bool managed(Device& d) {
  auto s = d.syncStatus();
  const json::Value* m = s.isObject() ? s.find("managed") : nullptr;
  return m != nullptr && m->asBool();
}

TEST(FamilyE2E, RulesFlowDownUsageFlowsUpAndReleaseWorksBothWays) {
  Family family;
  testing::TempDir apps;
  const std::string game_dir = apps.path() + "/game/";
  const std::string paint_dir = apps.path() + "/paint/";

  auto a_cfg = testing::deviceConfig("aaaaaaaa-0000-4000-8000-000000000001", "living-room");
  a_cfg.apps = {testing::dailyApp("game", game_dir, 3600)};
  Device a(a_cfg);
  Device b(testing::deviceConfig("bbbbbbbb-0000-4000-8000-000000000002", "bedroom"));
  ASSERT_NO_FATAL_FAILURE(a.start());
  ASSERT_NO_FATAL_FAILURE(b.start());
  // A brings its local rules to the child; B, paired second, takes them over.
  ASSERT_NO_FATAL_FAILURE(family.pair(a));
  ASSERT_NO_FATAL_FAILURE(family.pair(b));
  ASSERT_EQ(appField(b.status(), "game", "daily_seconds"), 3600) << b.output();

  // B is off while the child plays on A, so only A's monitor counts the game.
  b.stop();
  std::int64_t played = 0;
  {
    testing::FakeApp game(game_dir, "game");
    ASSERT_TRUE(game.start());
    ASSERT_TRUE(Device::waitUntil(20s, [&] {
      return appField(a.status(), "game", "used_today") >= 3;
    })) << a.output();
    game.quit();
    ASSERT_TRUE(Device::waitUntil(10s, [&] {
      auto s = a.status();
      const json::Value* g = Device::app(s, "game");
      if (g == nullptr || g->find("running")->asBool()) return false;
      played = jsonInt(g->find("used_today"));
      return true;
    }));
  }
  ASSERT_TRUE(Device::waitUntil(15s, [&] {
    auto usage = family.listing("usage", 1, 2);
    return usage.count("game") && std::stoll(usage["game"]) == played;
  })) << family.run({"usage", "minji"}).out;

  // Back on, B counts A's time against the same limit.
  ASSERT_NO_FATAL_FAILURE(b.start());
  ASSERT_TRUE(Device::waitUntil(15s, [&] {
    return appField(b.status(), "game", "used_today") == played;
  })) << b.output();
  EXPECT_EQ(appField(b.status(), "game", "remaining"), 3600 - played);
  EXPECT_EQ(appField(b.status(), "game", "remaining"), appField(a.status(), "game", "remaining"));

  // New rules reach both devices within a sync interval or two (one second here).
  ASSERT_NO_FATAL_FAILURE(family.setRules(R"({"apps":[)" + appRule("game", game_dir, 1800) + "," +
                                          appRule("paint", paint_dir, 600) + "]}"));
  const auto sent = Clock::now();
  for (Device* d : {&a, &b}) {
    ASSERT_TRUE(Device::waitUntil(15s, [&] {
      auto s = d->status();
      return appField(s, "game", "daily_seconds") == 1800 &&
             appField(s, "paint", "daily_seconds") == 600;
    })) << d->output();
  }
  EXPECT_LT(Clock::now() - sent, 10s);
  // The verdicts follow at the monitor's next pass.
  EXPECT_TRUE(Device::waitUntil(5s, [&] {
    return appField(b.status(), "game", "remaining") == 1800 - played;
  })) << appField(b.status(), "game", "remaining");

  // Released by a queued command (A) and by the service refusing the device (B): local PIN
  // mode, the last rules kept, the signed policy gone.
  auto a_id = a.syncStatus().find("device_id")->asString();
  auto b_id = b.syncStatus().find("device_id")->asString();
  family.run({"command", a_id, "release"});
  family.run({"release", b_id});
  for (Device* d : {&a, &b}) {
    ASSERT_TRUE(Device::waitUntil(15s, [&] { return !managed(*d); })) << d->output();
    auto cfg = d->storedConfig();
    EXPECT_EQ(cfg.find("sync")->find("backend")->asString(), "none");
    std::vector<std::string> ids;
    for (const auto& app : cfg.find("apps")->asArray()) ids.push_back(app.find("id")->asString());
    EXPECT_EQ(ids, (std::vector<std::string>{"game", "paint"}));
    EXPECT_FALSE(base::readFile(d->data().file("policy.json")));
    EXPECT_EQ(appField(d->status(), "paint", "daily_seconds"), 600);
  }
  // Released, each computer counts only its own time again: the family rows are gone.
  EXPECT_TRUE(Device::waitUntil(5s, [&] {
    return appField(b.status(), "game", "remaining") == 1800;
  })) << appField(b.status(), "game", "remaining");
  EXPECT_EQ(appField(a.status(), "game", "remaining"), 1800 - played);
}

// dig's answer for `name` from the proxy on `port`.
std::string lookUp(int port, const std::string& name) {
  base::ExecRunner runner;
  base::SteadyMonotonicClock real;  // a real program, killed when it hangs
  auto r = runner.run(
      base::Context().withTimeout(real, 10s), "/usr/bin/dig",
      {"+short", "+tries=1", "+time=3", "-p", std::to_string(port), "@127.0.0.1", name, "A"});
  return r.output;
}

TEST(FamilyE2E, WebLookupsReachTheParentInTwoSecondBatchesWhileLive) {
  Family family;
  Device a(testing::deviceConfig("aaaaaaaa-0000-4000-8000-000000000001", "living-room"));
  ASSERT_NO_FATAL_FAILURE(a.start());
  ASSERT_NO_FATAL_FAILURE(family.pair(a));
  ASSERT_NO_FATAL_FAILURE(family.setRules(
      R"({"apps":[],"web":{"enabled":true,"blocked_domains":["blocked.example"]}})"));
  ASSERT_TRUE(a.waitForOutput("webfilter: on", 20s)) << a.output();
  family.run({"live", "minji", "on"});
  // The upload loop learns of the watching parent from its next answer, up to 15 s away.
  ASSERT_EQ(lookUp(a.dnsPort(), "first.blocked.example"), "0.0.0.0\n") << a.output();
  ASSERT_TRUE(Device::waitUntil(
      20s, [&] { return family.listing("web", 0, 4).count("first.blocked.example") > 0; }));

  // A lookup every half second for ten seconds; each host noted when it shows at the parent.
  std::map<std::string, Clock::time_point> asked, arrived;
  auto note = [&] {
    for (const auto& [host, blocked] : family.listing("web", 0, 4)) {
      EXPECT_EQ(blocked, "true") << host;
      if (asked.count(host) && !arrived.count(host)) arrived[host] = Clock::now();
    }
  };
  for (int i = 0; i < 20; ++i) {
    const std::string host = "site" + std::to_string(i) + ".blocked.example";
    asked[host] = Clock::now();
    ASSERT_EQ(lookUp(a.dnsPort(), host), "0.0.0.0\n") << a.output();
    for (auto next = asked[host] + 500ms; Clock::now() < next;) note();
  }
  ASSERT_TRUE(Device::waitUntil(20s, [&] {
    note();
    return arrived.size() == asked.size();
  })) << a.output();

  // At the live pace no lookup waits near the 15 s of the unwatched pace (some lookup of
  // these ten seconds would wait almost that long); the margin is for a busy machine.
  Clock::duration slowest{};
  for (const auto& [host, at] : asked) slowest = std::max(slowest, arrived[host] - at);
  EXPECT_LT(slowest, 8s) << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()
                         << " ms";
}

}  // namespace
}  // namespace hearthold::cmd
