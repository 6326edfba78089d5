#include <gtest/gtest.h>

#include "base/files.h"
#include "config/config.h"
#include "json/reader.h"
#include "tools_rig.h"

namespace hearthold::cmd {
namespace {

constexpr const char* kPairURL = "http://127.0.0.1:41777/api/pair";

TEST(PairErrorText, MapsTheKnownAnswers) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"invalid_code", "코드가 올바르지 않거나 만료되었습니다 (서버에서 새 코드를 발급하세요)"},
      {"invalid_code: 코드는 6자리 숫자",
       "코드가 올바르지 않거나 만료되었습니다 (서버에서 새 코드를 발급하세요)"},
      {"managed", "이미 연결된 기기입니다"},
      {"locked", "데몬 인증 실패 (cli-token 불일치, 데몬을 재시작하세요)"},
      {"", "알 수 없는 오류"},
      {"network: timeout", "network: timeout"},
      {"managed ", "managed "},
  };
  for (const auto& c : cases) EXPECT_EQ(pairErrorText(c.in), c.want) << c.in;
}

TEST(Pair, RefusesBeforeAnyTraffic) {
  ToolsRig r;
  auto empty = pair(r.tools, r.dir.path(), 0, "", "  \t");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "사용법: hearthold pair <6자리 코드> [--server URL]");

  auto plain_http = pair(r.tools, r.dir.path(), 0, "http://parent.example", "123456");
  ASSERT_FALSE(plain_http);
  EXPECT_EQ(plain_http.error().message(),
            config::ValidateServerURL("http://parent.example").error().message());

  config::Config cfg = config::Default();
  cfg.sync.backend = "cloud";
  cfg.sync.device_token = "dt";
  cfg.sync.server_public_key = "spki";
  cfg.sync.child_name = "민지";
  cfg.sync.server_url = "https://parent.example";
  ASSERT_TRUE(config::Save(cfg, r.config()));
  ASSERT_TRUE(base::writeFile(r.dir.file("cli-token"), "tok\n"));
  auto managed = pair(r.tools, r.dir.path(), 0, "", "123456");
  ASSERT_FALSE(managed);
  EXPECT_EQ(
      managed.error().message(),
      "이미 연결된 기기입니다 (자녀 \"민지\", https://parent.example). 해제는 서버에서만 할 수 "
      "있습니다");
  EXPECT_TRUE(r.http.requests().empty());
}

TEST(Pair, ThroughTheDaemonWithTheCliToken) {
  ToolsRig r;
  ASSERT_TRUE(base::writeFile(r.dir.file("cli-token"), "  abc123\n"));
  r.http.on(
      "POST", "http://127.0.0.1:5055/api/pair", 200,
      R"({"sync":{"managed":true,"child_name":"민지","server_url":"https://p.example","policy_version":3}})");
  ASSERT_TRUE(pair(r.tools, r.dir.path(), 5055, "https://p.example", " 123456 "));
  EXPECT_EQ(r.out.str(),
            "연결 완료: 자녀 \"민지\" · https://p.example · 정책 v3\n이제 규칙은 서버에서 관리되며 "
            "로컬 설정은 읽기 전용입니다.\n");
  auto req = r.http.requests().at(1);  // after the identity check
  EXPECT_EQ(req.timeout, std::chrono::seconds(30));
  EXPECT_EQ(req.headers, (net::Headers{{"Content-Type", "application/json"},
                                       {"Authorization", "Bearer abc123"}}));
  auto body = json::parseText(req.body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->find("code")->asString(), "123456");
  EXPECT_EQ(body->find("server_url")->asString(), "https://p.example");
  EXPECT_FALSE(base::readFile(r.config()));  // nothing saved by the tool itself

  struct Case {
    int status;
    std::string body, want;
  };
  const std::vector<Case> cases = {
      {400, R"({"error":"invalid_code"})",
       "페어링 실패 (400): 코드가 올바르지 않거나 만료되었습니다 (서버에서 새 코드를 발급하세요)"},
      {401, R"({"error":"locked"})",
       "페어링 실패 (401): 데몬 인증 실패 (cli-token 불일치, 데몬을 재시작하세요)"},
      {502, R"({"error":"network: dial tcp: refused"})",
       "페어링 실패 (502): network: dial tcp: refused"},
      {500, "<html>oops</html>", "페어링 실패 (500): 알 수 없는 오류"},
  };
  for (const auto& c : cases) {
    ToolsRig f;
    ASSERT_TRUE(base::writeFile(f.dir.file("cli-token"), "t\n"));
    f.http.on("POST", kPairURL, c.status, c.body);
    auto st = pair(f.tools, f.dir.path(), 0, "", "12345");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.want);
  }
}

TEST(Pair, DirectlyWhenTheDaemonCannotBeReached) {
  ToolsRig r;
  ASSERT_TRUE(base::writeFile(r.dir.file("cli-token"), "t\n"));
  r.http.fail("POST", kPairURL, base::Error("Couldn't connect to server", "net_error"));
  std::string seen_url, seen_code;
  r.direct = [&](const base::Context& ctx, config::Store& store, ledger::Ledger&,
                 const std::string& dir, const std::string& url,
                 const std::string& code) -> base::Result<wire::SyncStatus> {
    EXPECT_TRUE(ctx.deadline.has_value());
    EXPECT_EQ(store.Path(), dir + "/config.json");
    seen_url = url;
    seen_code = code;
    wire::SyncStatus s;
    s.managed = true;
    s.child_name = "민지";
    s.server_url = url;
    s.policy_version = 9;
    return s;
  };
  ASSERT_TRUE(pair(r.tools, r.dir.path(), 0, "", "654321"));
  EXPECT_EQ(seen_url, config::Default().sync.server_url);
  EXPECT_EQ(seen_code, "654321");
  EXPECT_EQ(r.err.str(), "데몬에 연결할 수 없어 직접 페어링합니다: Couldn't connect to server\n");
  EXPECT_EQ(r.out.str(), "연결 완료: 자녀 \"민지\" · " + seen_url +
                             " · 정책 v9\n데몬이 실행 중이면 재시작해야 반영됩니다: sudo "
                             "restart-it\n");
  EXPECT_TRUE(base::readFile(r.dir.file("ledger.db")));

  // Without a readable token there is no daemon attempt and no warning.
  ToolsRig quiet;
  quiet.direct = [](auto&&...) -> base::Result<wire::SyncStatus> {
    return base::fail(base::Error("invalid_code", "invalid_code"));
  };
  auto st = pair(quiet.tools, quiet.dir.path(), 0, "", "111111");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "페어링 실패: 코드가 올바르지 않거나 만료되었습니다 (서버에서 새 코드를 발급하세요)");
  EXPECT_TRUE(quiet.http.requests().empty());
  EXPECT_EQ(quiet.err.str(), "");
}

}  // namespace
}  // namespace hearthold::cmd
