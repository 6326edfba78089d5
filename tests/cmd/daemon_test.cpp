#include "cmd/hearthold/daemon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/http_client.h"
#include "base/files.h"
#include "config/config.h"
#include "daemon_process.h"
#include "fakes/fakes.h"

namespace hearthold::cmd {
namespace {

using namespace std::chrono_literals;
using testing::DaemonProcess;

config::Platform fixedIdentity() {
  config::Platform p;
  p.uuid_source = config::Platform::UUIDSource::MachineID;
  p.machine_id_path = "/nonexistent/machine-id";
  p.random = std::make_shared<testing::FakeRandom>();
  p.hostname = [] { return std::string("kid-mac.local"); };
  return p;
}

TEST(LoadOrDefault, MissingFileGivesDefaultsWithIdentity) {
  testing::TempDir dir;
  auto loaded = loadOrDefault(dir.file("config.json"), fixedIdentity());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loaded->changed);
  EXPECT_EQ(loaded->cfg.machine_name, "kid-mac");
  EXPECT_EQ(loaded->cfg.machine_id.rfind("rand-", 0), 0u);
}

TEST(LoadOrDefault, CompleteFileIsNotChangedAndBadFileIsAnError) {
  testing::TempDir dir;
  std::string path = dir.file("config.json");
  auto first = loadOrDefault(path, fixedIdentity());
  ASSERT_TRUE(first);
  ASSERT_TRUE(config::Save(first->cfg, path));
  auto second = loadOrDefault(path, fixedIdentity());
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->changed);

  ASSERT_TRUE(base::writeFile(path, "{\"port\": 70000}"));
  auto bad = loadOrDefault(path, fixedIdentity());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "port 범위 오류: 70000");
}

TEST(LoadOrDefault, LegacyLayoutIsMarkedForWritingBack) {
  testing::TempDir dir;
  std::string path = dir.file("config.json");
  ASSERT_TRUE(base::writeFile(path, R"({"machine_id": "m", "machine_name": "n", "apps": [
      {"id": "game", "match": {"path_prefix": "/Applications/Game.app/"}, "daily_seconds": 3600}]})"));
  auto loaded = loadOrDefault(path, fixedIdentity());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loaded->changed);
  EXPECT_EQ(loaded->cfg.apps[0].days.at("wed"), (config::DayRule{true, 3600, {}}));
}

TEST(ListenAddress, PortOverrideOnlyWhenPositive) {
  EXPECT_EQ(listenAddress(8080, 41777), "127.0.0.1:8080");
  EXPECT_EQ(listenAddress(1, 41777), "127.0.0.1:1");
  EXPECT_EQ(listenAddress(0, 41777), "127.0.0.1:41777");
  EXPECT_EQ(listenAddress(-5, 5000), "127.0.0.1:5000");
}

TEST(WriteCLIToken, SixtyFourHexCharactersOwnerOnly) {
  testing::TempDir dir;
  base::OsRandom random;
  auto a = writeCLIToken(dir.path(), random);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(*base::readFile(dir.file("cli-token")), *a + "\n");
  struct stat st {};
  ASSERT_EQ(stat(dir.file("cli-token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto b = writeCLIToken(dir.path(), random);
  ASSERT_TRUE(b);
  EXPECT_NE(*a, *b);
}

TEST(DaemonProcess, FirstStartWritesConfigAndStopsCleanlyOnSigterm) {
  testing::TempDir dir;
  std::string data = dir.file("data");
  int port = testing::freeLoopbackPort();
  DaemonProcess daemon({"run", "--data-dir", data, "--port", std::to_string(port)});
  ASSERT_TRUE(daemon.waitForOutput("listening on http://127.0.0.1:" + std::to_string(port), 20s))
      << daemon.output();
  EXPECT_NE(daemon.output().find("config written: " + data + "/config.json"), std::string::npos);
  auto token = base::readFile(data + "/cli-token");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 65u);
  struct stat st {};
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait(20s), 0) << daemon.output();
  EXPECT_NE(daemon.output().find("shutdown signal received"), std::string::npos);
  EXPECT_NE(daemon.output().find("ledger flushed, exiting"), std::string::npos);
  EXPECT_FALSE(base::readFile(data + "/cli-token"));

  auto cfg = config::Load(data + "/config.json");
  ASSERT_TRUE(cfg);
  EXPECT_FALSE(cfg->machine_id.empty());
  EXPECT_FALSE(cfg->machine_name.empty());

  // A second start with the file unchanged writes nothing.
  DaemonProcess again({"run", "--data-dir", data, "--port", std::to_string(port)});
  ASSERT_TRUE(again.waitForOutput("listening on", 20s)) << again.output();
  again.signal(SIGINT);
  EXPECT_EQ(again.wait(20s), 0);
  EXPECT_EQ(again.output().find("config written"), std::string::npos);
}

TEST(DaemonProcess, InvalidConfigStopsWithExitOneAndIsLeftUntouched) {
  testing::TempDir dir;
  const std::string body = "{\"port\": 41777, \"week_start\": \"fri\"}\n";
  ASSERT_TRUE(base::writeFile(dir.file("config.json"), body));
  DaemonProcess daemon({"run", "--data-dir", dir.path()});
  EXPECT_EQ(daemon.wait(20s), 1);
  EXPECT_NE(daemon.output().find("오류: week_start는 mon 또는 sun이어야 합니다: \"fri\""),
            std::string::npos)
      << daemon.output();
  EXPECT_EQ(*base::readFile(dir.file("config.json")), body);
}

TEST(DaemonProcess, CommandLineExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string needle;
  };
  Case cases[] = {
      {{}, 2, "사용법: hearthold <명령> [옵션]"},
      {{"help"}, 0, "  version             버전 출력\n"},
      {{"version"}, 0, "hearthold 0.3.14\n"},
      {{"bogus"}, 2, "알 수 없는 명령: bogus\n\n사용법:"},
      {{"status", "-h"}, 2, "사용법:"},
      {{"run", "--port"}, 2, "flag needs an argument: -port"},
      // Options are parsed before any command runs, "help" and "version" included.
      {{"help", "-h"}, 2, "사용법:"},
      {{"version", "--bogus"}, 2, "flag provided but not defined: -bogus"},
  };
  for (const auto& c : cases) {
    DaemonProcess p(c.args);
    EXPECT_EQ(p.wait(10s), c.code);
    EXPECT_NE(p.output().find(c.needle), std::string::npos) << p.output();
  }
}

}  // namespace
}  // namespace hearthold::cmd

namespace hearthold::cmd {
namespace {

using namespace std::chrono_literals;
using testing::DaemonProcess;

TEST(DaemonProcess, APortInUseLeavesTheDaemonRunningUntilItIsStopped) {
  testing::TempDir dir;
  int port = testing::freeLoopbackPort();
  DaemonProcess first({"run", "--data-dir", dir.file("one"), "--port", std::to_string(port)});
  ASSERT_TRUE(first.waitForOutput("listening on", 20s)) << first.output();

  // A second daemon on the same port goes on with everything but the API, and stops cleanly.
  DaemonProcess second({"run", "--data-dir", dir.file("two"), "--port", std::to_string(port)});
  ASSERT_TRUE(second.waitForOutput("enforcement goes on, retrying until the port is free", 20s))
      << second.output();
  EXPECT_EQ(second.wait(2s), -1) << second.output();
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait(20s), 0) << second.output();
  EXPECT_NE(second.output().find("ledger flushed, exiting"), std::string::npos);
  EXPECT_FALSE(base::readFile(dir.file("two") + "/cli-token"));

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(20s), 0) << first.output();
}

}  // namespace
}  // namespace hearthold::cmd

namespace hearthold::cmd {
namespace {

using namespace std::chrono_literals;
using testing::DaemonProcess;

// With TZ set, the API's time and the log lines read the same zone. Kiritimati (UTC+14) is
// on another calendar date than UTC for most of the day.
TEST(DaemonProcess, TZIsTheOneLocalZoneOfLogsAndAPI) {
  testing::TempDir dir;
  int port = testing::freeLoopbackPort();
  DaemonProcess daemon({"run", "--data-dir", dir.file("data"), "--port", std::to_string(port)},
                       {"/usr/bin/env", "TZ=Pacific/Kiritimati"});
  ASSERT_TRUE(daemon.waitForOutput("listening on", 20s)) << daemon.output();
  const auto p = static_cast<std::uint16_t>(port);
  // The line waited for is written just before the listener binds.
  hearthold::testing::HttpResult status;
  hearthold::testing::eventually(
      [&] {
        status = hearthold::testing::roundTrip(
            p, hearthold::testing::buildRequest("GET", "/api/status", p));
        return status.status != 0;
      },
      5s);
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait(20s), 0);
  ASSERT_EQ(status.status, 200) << status.raw;

  auto at = status.body.find("\"now\":\"");
  ASSERT_NE(at, std::string::npos) << status.body;
  const std::string now = status.body.substr(at + 7, 25);  // 2026-12-17T02:15:00+14:00
  EXPECT_EQ(now.substr(19), "+14:00") << now;
  const std::string logDate = now.substr(0, 4) + "/" + now.substr(5, 2) + "/" + now.substr(8, 2);
  const std::string& out = daemon.output();
  auto line = out.find("shutdown signal received");
  ASSERT_NE(line, std::string::npos) << out;
  auto start = out.rfind('\n', line);
  start = start == std::string::npos ? 0 : start + 1;
  EXPECT_EQ(out.substr(start, 10), logDate) << out;
}

}  // namespace
}  // namespace hearthold::cmd
