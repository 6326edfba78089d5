// The real daemon paired with the real reference parent service, both on loopback ports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "api/http_client.h"
#include "base/files.h"
#include "base/text.h"
#include "config/config.h"
#include "daemon_process.h"
#include "fakes/fakes.h"
#include "json/reader.h"
#include "tools/parent_process.h"

namespace hearthold::cmd {
namespace {

using namespace std::chrono_literals;
using testing::DaemonProcess;
using testing::ParentServer;

// The daemon logs its address just before it binds; wait until it really accepts.
bool accepting(int port) {
  for (int i = 0; i < 200; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return true;
    ::usleep(25000);
  }
  return false;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

json::Value parsed(const std::string& text) {
  auto v = json::parseText(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

std::int64_t integer(const json::Value* v) {
  if (v == nullptr) return -1;
  if (v->isUint()) return static_cast<std::int64_t>(v->asUint());
  return v->type() == json::Type::kInt ? v->asInt() : -1;
}

// A parent service, and a daemon with one local app whose sync loop runs every second.
struct SyncRig {
  testing::TempDir parent_dir, data;
  ParentServer parent{{"--listen", "127.0.0.1:0", "--data-dir", parent_dir.path()}};
  int port = testing::freeLoopbackPort();
  std::unique_ptr<DaemonProcess> daemon;

  void start() {
    ASSERT_FALSE(parent.url().empty()) << parent.output();
    config::Config cfg = config::Default();
    cfg.machine_id = "01234567-89ab-cdef-0123-456789abcdef";
    cfg.machine_name = "kid-pc";
    cfg.sync.interval_seconds = 1;
    config::App game;
    game.id = "game";
    game.name = "Game";
    game.match.path_prefix = "/opt/game/";
    for (auto day : config::kDayKeys) game.days[std::string(day)] = {true, 3600, {}};
    cfg.apps = {game};
    ASSERT_TRUE(config::Save(cfg, data.file("config.json")));
    daemon = std::make_unique<DaemonProcess>(
        std::vector<std::string>{"run", "--data-dir", data.path(), "--port", std::to_string(port)});
    ASSERT_TRUE(daemon->waitForOutput("listening on", 15s)) << daemon->output();
    ASSERT_TRUE(accepting(port));
  }

  testing::HttpResult get(const std::string& path) {
    auto p = static_cast<std::uint16_t>(port);
    return testing::roundTrip(p, testing::buildRequest("GET", path, p));
  }

  testing::HttpResult pair(const std::string& code) {
    auto token = base::readFile(data.file("cli-token"));
    EXPECT_TRUE(token);
    std::string t(base::trimSpace(token ? *token : ""));
    auto p = static_cast<std::uint16_t>(port);
    std::string body = R"({"code":")" + code + R"(","server_url":")" + parent.url() + R"("})";
    return testing::roundTrip(p, testing::buildRequest("POST", "/api/pair", p, body,
                                                       {{"Content-Type", "application/json"},
                                                        {"Authorization", "Bearer " + t}}));
  }

  std::string mintCode() {
    auto run = testing::runParent({"code", "minji", "--data-dir", parent_dir.path()});
    EXPECT_EQ(run.exit, 0) << run.err;
    return run.out.substr(0, run.out.find('\n'));
  }

  json::Value syncStatus() {
    auto status = get("/api/status");
    EXPECT_EQ(status.status, 200) << status.raw;
    auto doc = parsed(status.body);
    const json::Value* s = doc.isObject() ? doc.find("sync") : nullptr;
    return s ? *s : json::Value();
  }
};

TEST(SyncE2E, PairsWithTheParentServiceThroughTheLocalApi) {
  SyncRig r;
  ASSERT_NO_FATAL_FAILURE(r.start());
  const std::string code = r.mintCode();
  ASSERT_EQ(code.size(), 6u) << code;

  auto answer = r.pair(code);
  ASSERT_EQ(answer.status, 200) << answer.raw << "\n" << r.daemon->output();
  auto body = parsed(answer.body);
  ASSERT_TRUE(body.isObject());
  ASSERT_NE(body.find("sync"), nullptr);
  EXPECT_TRUE(body.find("sync")->find("managed")->asBool());

  // The ledger, oldest first.
  auto events = parsed(r.get("/api/events?limit=100").body);
  ASSERT_TRUE(events.isObject());
  std::vector<std::pair<std::int64_t, std::string>> rows;
  for (const auto& e : events.find("events")->asArray()) {
    rows.emplace_back(integer(e.find("id")), e.find("kind")->asString());
  }
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> kinds;
  for (const auto& [id, kind] : rows) {
    if (kind == "policy_applied" || kind == "paired" || kind == "rules_imported") {
      kinds.push_back(kind);
    }
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"policy_applied", "paired", "rules_imported"}));

  auto text = base::readFile(r.data.file("config.json"));
  ASSERT_TRUE(text);
  auto cfg = parsed(*text);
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
    EXPECT_EQ(modeOf(r.data.file(name)), 0600u) << name;
  }

  auto status = r.syncStatus();
  ASSERT_TRUE(status.isObject());
  EXPECT_TRUE(status.find("managed")->asBool());
  EXPECT_EQ(status.find("child_name")->asString(), "minji");
  EXPECT_EQ(status.find("device_id")->asString(), device_id);
  EXPECT_EQ(status.find("server_url")->asString(), r.parent.url());
  EXPECT_GE(integer(status.find("policy_version")), 1);

  // The parent service lists the device as active.
  auto devices = testing::runParent({"devices", "--data-dir", r.parent_dir.path()});
  EXPECT_NE(devices.out.find(device_id + "\t"), std::string::npos) << devices.out;

  r.daemon->signal(SIGTERM);
  r.daemon->wait(15s);
  EXPECT_NE(r.daemon->output().find("sync: paired with"), std::string::npos) << r.daemon->output();
  EXPECT_EQ(r.daemon->output().find(device_token), std::string::npos);
}

TEST(SyncE2E, ReleasedByTheParentReturnsToLocalMode) {
  SyncRig r;
  ASSERT_NO_FATAL_FAILURE(r.start());
  auto answer = r.pair(r.mintCode());
  ASSERT_EQ(answer.status, 200) << answer.raw << "\n" << r.daemon->output();
  auto status = r.syncStatus();
  ASSERT_TRUE(status.isObject());
  const std::string device_id = status.find("device_id")->asString();
  ASSERT_FALSE(device_id.empty());

  auto queued =
      testing::runParent({"command", device_id, "release", "--data-dir", r.parent_dir.path()});
  ASSERT_EQ(queued.exit, 0) << queued.err;

  // The daemon syncs every second; allow a few rounds.
  bool local = false;
  for (auto end = std::chrono::steady_clock::now() + 10s;
       !local && std::chrono::steady_clock::now() < end;) {
    auto s = r.syncStatus();
    local = s.isObject() && !s.find("managed")->asBool();
    if (!local) ::usleep(200000);
  }
  ASSERT_TRUE(local) << r.daemon->output();
  auto text = base::readFile(r.data.file("config.json"));
  ASSERT_TRUE(text);
  auto cfg = parsed(*text);
  EXPECT_EQ(cfg.find("sync")->find("backend")->asString(), "none") << *text;
  EXPECT_EQ(cfg.find("sync")->find("device_token")->asString(), "") << *text;
  EXPECT_FALSE(base::readFile(r.data.file("policy.json")));
}

}  // namespace
}  // namespace hearthold::cmd
