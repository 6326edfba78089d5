#include "cmd/hearthold/daemon_check.h"

#include <gtest/gtest.h>

#include "cmd/tools_rig.h"
#include "json/reader.h"

namespace hearthold::cmd {
namespace {

constexpr std::uint16_t kPort = 41777;
const std::string kSettingsCopy = "<!doctype html><title>부모님 설정</title>";

TEST(VerifyDaemon, OnlyTheRootDaemonWithItsKeyPasses) {
  enum class Listener { Daemon, PageCopy, OtherKey, OldOr404, Nobody };
  struct Case {
    const char* what;
    std::optional<std::vector<uid_t>> owners;  // nullopt: the system does not tell (macOS)
    bool key_known;
    Listener listener;
    const char* want;  // "" for success, else the start of the message
    bool asks;         // whether a challenge was sent at all
  };
  const Case cases[] = {
      {"root listener, signed", std::vector<uid_t>{0}, true, Listener::Daemon, "", true},
      {"macOS, signed", std::nullopt, true, Listener::Daemon, "", true},
      {"root listener, no key yet", std::vector<uid_t>{0}, false, Listener::Daemon, "", false},
      {"a user's squatter", std::vector<uid_t>{1000}, true, Listener::PageCopy,
       "데몬이 아닌 프로그램이 127.0.0.1:41777를 쓰고 있습니다 (사용자 1000의 프로그램)", false},
      {"a user's wildcard listener beside root's", std::vector<uid_t>{0, 1001}, true,
       Listener::Daemon, "데몬이 아닌 프로그램이 127.0.0.1:41777를 쓰고 있습니다 (사용자 1001",
       false},
      {"macOS, copied page", std::nullopt, true, Listener::PageCopy,
       "데몬이 아닌 프로그램이 127.0.0.1:41777를 쓰고 있습니다 (신원 확인 실패: ", true},
      {"macOS, its own key", std::nullopt, true, Listener::OtherKey,
       "데몬이 아닌 프로그램이 127.0.0.1:41777를 쓰고 있습니다 (신원 확인 실패: ", true},
      {"macOS, no identity route", std::nullopt, true, Listener::OldOr404,
       "데몬이 아닌 프로그램이 127.0.0.1:41777를 쓰고 있습니다 (신원 확인에 404 응답)", true},
      {"macOS, no key to check with", std::nullopt, false, Listener::Daemon,
       "데몬의 신원을 확인할 수 없습니다: 공개 키가 없습니다", true},
      {"no key and nobody listening", std::vector<uid_t>{}, false, Listener::Nobody,
       "Couldn't connect", true},
      {"nobody listening", std::vector<uid_t>{}, true, Listener::Nobody, "Couldn't connect", true},
  };
  for (const auto& c : cases) {
    ToolsRig r;
    r.listener_owners = c.owners;
    if (!c.key_known) {
      ASSERT_TRUE(base::removeFile(r.dir.file("daemon-key.pub")));
    }
    auto other = *crypto::ed25519FromSeed(std::string(32, 'o'));
    switch (c.listener) {
      case Listener::Daemon:
        break;
      case Listener::PageCopy:
        r.http.on("GET", ToolsRig::kIdentityURLs, 200, kSettingsCopy);
        break;
      case Listener::OtherKey:
        r.answerIdentityWith(other);
        break;
      case Listener::OldOr404:
        r.http.on("GET", ToolsRig::kIdentityURLs, 404, "{}");
        break;
      case Listener::Nobody:
        r.http.fail("GET", ToolsRig::kIdentityURLs,
                    base::Error("Couldn't connect to server", "net_error"));
        break;
    }
    auto st = verifyDaemon(r.http, r.random, kPort, daemonTrust(r.tools, r.dir.path()));
    if (*c.want == '\0') {
      EXPECT_TRUE(st) << c.what << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st) << c.what;
      EXPECT_EQ(st.error().message().rfind(c.want, 0), 0u)
          << c.what << ": " << st.error().message();
      EXPECT_EQ(base::hasCode(st.error(), "not_daemon"), c.listener != Listener::Nobody) << c.what;
    }
    EXPECT_EQ(r.http.requests().size(), c.asks ? 1u : 0u) << c.what;
  }
}

TEST(VerifyDaemon, FreshChallengeEachTimeAndThePublishedKeyServesUsersWithoutTheDataDir) {
  ToolsRig r;
  testing::TempDir other_data;  // a user's view: the data directory is not readable
  ASSERT_TRUE(base::writeFile(other_data.file("published.pub"),
                              identity::publicKeyText(r.daemon_key.public_key)));
  r.tools.published_key = other_data.file("published.pub");
  r.listener_owners = std::nullopt;
  ASSERT_TRUE(verifyDaemon(r.http, r.random, kPort, daemonTrust(r.tools, "/nonexistent")));
  ASSERT_TRUE(verifyDaemon(r.http, r.random, kPort, daemonTrust(r.tools, "/nonexistent")));
  auto seen = r.http.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].url, seen[1].url);
}

TEST(ImpostorOnThePort, StatusShowsNothingAndPairSendsNeitherTokenNorCode) {
  ToolsRig r;
  r.listener_owners = std::nullopt;
  r.http.on("GET", ToolsRig::kIdentityURLs, 200, kSettingsCopy);
  r.http.on("GET", "http://127.0.0.1:41777/api/status", 200, "{\"machine_name\":\"가짜\"}");
  r.http.on("POST", "http://127.0.0.1:41777/api/pair", 200, R"({"sync":{"child_name":"x"}})");
  ASSERT_TRUE(base::writeFile(r.dir.file("cli-token"), "stale-token\n"));  // left by a crash
  bool direct = false;
  r.direct = [&](auto&&...) -> base::Result<wire::SyncStatus> {
    direct = true;
    return wire::SyncStatus{};
  };

  auto status = showStatus(r.tools, r.dir.path(), 0);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message().rfind("데몬이 아닌 프로그램이 127.0.0.1:41777를", 0), 0u);
  auto paired = pair(r.tools, r.dir.path(), 0, "", "123456");
  ASSERT_FALSE(paired);
  EXPECT_EQ(paired.error().message().rfind("페어링 중단: 데몬이 아닌 프로그램이", 0), 0u);

  EXPECT_EQ(r.out.str(), "");
  EXPECT_FALSE(direct);
  for (const auto& req : r.http.requests()) {
    EXPECT_NE(req.url.find("/api/identity?challenge="), std::string::npos) << req.url;
    EXPECT_EQ(req.body.find("123456"), std::string::npos);
    for (const auto& [name, value] : req.headers) {
      EXPECT_EQ(value.find("stale-token"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace hearthold::cmd
