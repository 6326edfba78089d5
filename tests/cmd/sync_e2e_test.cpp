// The real daemon paired with the real reference parent service, both on loopback ports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "api/http_client.h"
#include "base/files.h"
#include "base/text.h"
#include "config/config.h"
#include "device_rig.h"
#include "fakes/fakes.h"
#include "json/reader.h"
#include "tools/parent_process.h"

namespace hearthold::cmd {
namespace {

using namespace std::chrono_literals;
using testing::DaemonProcess;
using testing::Device;
using testing::jsonInt;
using testing::ParentServer;
using testing::parseJson;

unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// A parent service, and a device with one local app.
struct SyncRig {
  testing::TempDir parent_dir;
  ParentServer parent{{"--listen", "127.0.0.1:0", "--data-dir", parent_dir.path()}};
  Device device{[] {
    auto cfg = testing::deviceConfig("01234567-89ab-cdef-0123-456789abcdef", "kid-pc");
    cfg.apps = {testing::dailyApp("game", "/opt/game/", 3600)};
    return cfg;
  }()};

  void start() {
    ASSERT_FALSE(parent.url().empty()) << parent.output();
    ASSERT_NO_FATAL_FAILURE(device.start());
  }
  testing::HttpResult pair(const std::string& code) { return device.pair(code, parent.url()); }
  std::string mintCode() { return testing::mintPairingCode(parent_dir.path(), "minji"); }
};

TEST(SyncE2E, PairsWithTheParentServiceThroughTheLocalApi) {
  SyncRig r;
  ASSERT_NO_FATAL_FAILURE(r.start());
  const std::string code = r.mintCode();
  ASSERT_EQ(code.size(), 6u) << code;

  auto answer = r.pair(code);
  ASSERT_EQ(answer.status, 200) << answer.raw << "\n" << r.device.output();
  auto body = parseJson(answer.body);
  ASSERT_TRUE(body.isObject());
  ASSERT_NE(body.find("sync"), nullptr);
  EXPECT_TRUE(body.find("sync")->find("managed")->asBool());

  // The ledger, oldest first.
  auto events = parseJson(r.device.get("/api/events?limit=100").body);
  ASSERT_TRUE(events.isObject());
  std::vector<std::pair<std::int64_t, std::string>> rows;
  for (const auto& e : events.find("events")->asArray()) {
    rows.emplace_back(jsonInt(e.find("id")), e.find("kind")->asString());
  }
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> kinds;
  for (const auto& [id, kind] : rows) {
    if (kind == "policy_applied" || kind == "paired" || kind == "rules_imported") {
      kinds.push_back(kind);
    }
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"policy_applied", "paired", "rules_imported"}));

  auto text = base::readFile(r.device.data().file("config.json"));
  ASSERT_TRUE(text);
  auto cfg = parseJson(*text);
  const json::Value* sync = cfg.find("sync");
  ASSERT_NE(sync, nullptr) << *text;
  EXPECT_EQ(sync->find("backend")->asString(), "cloud");
  EXPECT_EQ(sync->find("server_url")->asString(), r.parent.url());
  const std::string device_token = sync->find("device_token")->asString();
  EXPECT_FALSE(device_token.empty());
  const std::string device_id = sync->find("device_id")->asString();
  EXPECT_FALSE(device_id.empty());
  ASSERT_EQ(cfg.find("apps")->asArray().size(), 1u) << *text;
  EXPECT_EQ(cfg.find("apps")->asArray()[0].find("id")->asString(), "game");

  for (const char* name : {"policy.json", "sync-state.json"}) {
    EXPECT_EQ(modeOf(r.device.data().file(name)), 0600u) << name;
  }

  auto status = r.device.syncStatus();
  ASSERT_TRUE(status.isObject());
  EXPECT_TRUE(status.find("managed")->asBool());
  EXPECT_EQ(status.find("child_name")->asString(), "minji");
  EXPECT_EQ(status.find("device_id")->asString(), device_id);
  EXPECT_EQ(status.find("server_url")->asString(), r.parent.url());
  EXPECT_GE(jsonInt(status.find("policy_version")), 1);

  // The parent service lists the device as active.
  auto devices = testing::runParent({"devices", "--data-dir", r.parent_dir.path()});
  EXPECT_NE(devices.out.find(device_id + "\t"), std::string::npos) << devices.out;

  r.device.stop();
  EXPECT_NE(r.device.output().find("sync: paired with"), std::string::npos) << r.device.output();
  EXPECT_EQ(r.device.output().find(device_token), std::string::npos);
}

TEST(SyncE2E, ReleasedByTheParentReturnsToLocalMode) {
  SyncRig r;
  ASSERT_NO_FATAL_FAILURE(r.start());
  auto answer = r.pair(r.mintCode());
  ASSERT_EQ(answer.status, 200) << answer.raw << "\n" << r.device.output();
  auto status = r.device.syncStatus();
  ASSERT_TRUE(status.isObject());
  const std::string device_id = status.find("device_id")->asString();
  ASSERT_FALSE(device_id.empty());

  auto queued =
      testing::runParent({"command", device_id, "release", "--data-dir", r.parent_dir.path()});
  ASSERT_EQ(queued.exit, 0) << queued.err;

  // The daemon syncs every second; allow a few rounds.
  bool local = Device::waitUntil(10s, [&] {
    auto s = r.device.syncStatus();
    return s.isObject() && !s.find("managed")->asBool();
  });
  ASSERT_TRUE(local) << r.device.output();
  auto text = base::readFile(r.device.data().file("config.json"));
  ASSERT_TRUE(text);
  auto cfg = parseJson(*text);
  EXPECT_EQ(cfg.find("sync")->find("backend")->asString(), "none") << *text;
  EXPECT_EQ(cfg.find("sync")->find("device_token")->asString(), "") << *text;
  EXPECT_FALSE(base::readFile(r.device.data().file("policy.json")));
}

TEST(SyncE2E, PairingWithoutTheDaemonPrintsPlainLinesOnStandardError) {
  testing::TempDir parent_dir;
  ParentServer parent{{"--listen", "127.0.0.1:0", "--data-dir", parent_dir.path()}};
  ASSERT_FALSE(parent.url().empty()) << parent.output();
  testing::TempDir dir;
  const std::string code = testing::mintPairingCode(parent_dir.path(), "minji");
  const std::string out = dir.file("stdout"), err = dir.file("stderr");
  testing::DaemonProcess tool(
      {"pair", "--data-dir", dir.path(), "--port", std::to_string(testing::freeLoopbackPort()),
       "--server", parent.url(), code},
      {"/bin/sh", "-c", "exec \"$0\" \"$@\" >'" + out + "' 2>'" + err + "'"});
  ASSERT_EQ(tool.wait(30s), 0) << *base::readFile(err);
  EXPECT_TRUE(base::readFile(out)->starts_with("연결 완료: 자녀 \"minji\""))
      << *base::readFile(out);
  EXPECT_EQ(base::readFile(out)->find("sync: "), std::string::npos) << *base::readFile(out);
  // No "2026/12/16 10:00:00 " stamp in front of the sync client's own lines.
  EXPECT_TRUE(base::readFile(err)->starts_with("sync: paired with " + parent.url()))
      << *base::readFile(err);
}

}  // namespace
}  // namespace hearthold::cmd
