#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "base/files.h"
#include "config/config.h"
#include "pin/pin.h"
#include "tools_rig.h"

namespace hearthold::cmd {
namespace {

PinReader answers(std::string pin, int* asked = nullptr) {
  return [pin, asked]() -> base::Result<std::string> {
    if (asked) ++*asked;
    return pin;
  };
}

PinReader mustNotAsk() {
  return []() -> base::Result<std::string> {
    ADD_FAILURE() << "PIN was asked";
    return base::fail("asked");
  };
}

void saveWithPin(const ToolsRig& r, const std::string& pin, bool managed = false) {
  config::Config cfg = config::Default();
  cfg.machine_id = "m";
  cfg.machine_name = "kid-pc";
  base::OsRandom random;
  cfg.pin_hash = *pin::hashPin(pin, random);
  if (managed) {
    cfg.sync.backend = "cloud";
    cfg.sync.device_token = "dt";
    cfg.sync.server_public_key = "spki";
    cfg.sync.child_name = "민지 \"M\"";
    cfg.sync.server_url = "https://parent.example";
  }
  ASSERT_TRUE(config::Save(cfg, r.config()));
}

TEST(SetPin, FreshDirectoryGetsDefaultsAndThePin) {
  ToolsRig r;
  const std::string dir = r.dir.file("new/data");
  ASSERT_TRUE(setPinWithReader(r.tools, dir, "0420", mustNotAsk()));
  auto cfg = config::Load(dir + "/config.json");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_TRUE(pin::comparePin(cfg->pin_hash, "0420"));
  EXPECT_EQ(cfg->pin_hash.rfind("$2a$10$", 0), 0u);
  EXPECT_EQ(cfg->machine_name, "kid-pc");
  EXPECT_EQ(cfg->apps.at(0).id, "roblox");
  EXPECT_EQ(r.out.str(), "PIN 저장: " + dir +
                             "/config.json\n데몬이 실행 중이면 재시작해야 반영됩니다: sudo "
                             "restart-it\n");
}

TEST(SetPin, RefusesBadPinsAndWrongCurrentPins) {
  ToolsRig r;
  for (std::string bad : {"", "123", "12a4", "1234567890123", " 1234"}) {
    auto st = setPinWithReader(r.tools, r.dir.path(), bad, mustNotAsk());
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().message(), "PIN은 4~12자리 숫자여야 합니다: hearthold set-pin <pin>");
  }
  EXPECT_FALSE(base::readFile(r.config()));

  saveWithPin(r, "1234");
  const std::string before = *base::readFile(r.config());
  for (std::string wrong : {"4321", "12345", "1234\r", "abcd"}) {
    auto st = setPinWithReader(r.tools, r.dir.path(), "5678", answers(wrong));
    ASSERT_FALSE(st) << wrong;
    EXPECT_EQ(st.error().message(), "현재 부모 PIN이 올바르지 않습니다. 변경하지 않았습니다");
  }
  auto cancelled = setPinWithReader(r.tools, r.dir.path(), "5678", [] {
    return base::Result<std::string>(base::fail("PIN 입력이 취소되었습니다"));
  });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "PIN 입력이 취소되었습니다");
  EXPECT_EQ(*base::readFile(r.config()), before);

  int asked = 0;
  ASSERT_TRUE(setPinWithReader(r.tools, r.dir.path(), "5678", answers("1234", &asked)));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(pin::comparePin(config::Load(r.config())->pin_hash, "5678"));
}

TEST(AuthorizeAndUninstall, OnlyTheRightPinRemoves) {
  ToolsRig r;
  int removed = 0;
  Uninstaller uninstall = [&](const std::string& dir, bool purge) {
    EXPECT_EQ(dir, r.dir.path());
    EXPECT_TRUE(purge);
    ++removed;
    return base::Status(base::ok());
  };

  auto no_config = authorizeAndUninstall(r.tools, r.dir.path(), true, mustNotAsk(), uninstall);
  ASSERT_FALSE(no_config);
  EXPECT_EQ(no_config.error().message().rfind("부모 PIN을 확인할 설정을 읽을 수 없습니다: ", 0),
            0u);

  config::Config cfg = config::Default();
  ASSERT_TRUE(config::Save(cfg, r.config()));
  auto no_pin = authorizeAndUninstall(r.tools, r.dir.path(), true, mustNotAsk(), uninstall);
  ASSERT_FALSE(no_pin);
  EXPECT_EQ(no_pin.error().message(),
            "부모 PIN이 설정되지 않았습니다. 부모 설정에서 PIN을 먼저 설정하세요");

  saveWithPin(r, "2468", true);
  for (std::string wrong : {"1357", "", "2468 ", "24680"}) {
    auto st = authorizeAndUninstall(r.tools, r.dir.path(), true, answers(wrong), uninstall);
    ASSERT_FALSE(st) << wrong;
    EXPECT_EQ(st.error().message(), "부모 PIN이 올바르지 않습니다. 제거하지 않았습니다");
  }
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(r.err.str(), "");

  ASSERT_TRUE(authorizeAndUninstall(r.tools, r.dir.path(), true, answers("2468"), uninstall));
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(r.err.str(),
            "경고: 이 기기는 https://parent.example에 연결된 상태입니다 (자녀 \"민지 \\\"M\\\"\"). "
            "제거 전에 서버에서 기기를 해제하는 것을 권장합니다.\n");
}

TEST(UninstallWithPIN, RootAndTheInstalledDirectoryComeFirst) {
  ToolsRig r;
  saveWithPin(r, "2468");
  r.service.installed = r.dir.path() + "/";

  r.euid = 501;
  auto not_root = uninstallWithPIN(r.tools, r.dir.path(), false, mustNotAsk());
  ASSERT_FALSE(not_root);
  EXPECT_EQ(not_root.error().message(), "제거하려면 관리자 권한이 필요합니다. sudo로 실행하세요");

  r.euid = 0;
  for (std::string other : std::vector<std::string>{
           r.dir.path() + "/sub", "/Library/Application Support/Hearthold", "relative"}) {
    auto st = uninstallWithPIN(r.tools, other, false, mustNotAsk());
    ASSERT_FALSE(st) << other;
    EXPECT_EQ(st.error().message(), "제거할 데이터 경로가 설치된 서비스의 경로와 다릅니다");
  }

  r.service.installed = base::fail("설치된 서비스 설정을 읽을 수 없습니다: exit status 1");
  auto unreadable = uninstallWithPIN(r.tools, r.dir.path(), false, mustNotAsk());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "설치된 서비스 설정을 읽을 수 없습니다: exit status 1");
  EXPECT_TRUE(r.service.uninstalled.empty());

  r.service.installed = r.dir.path();
  ASSERT_TRUE(uninstallWithPIN(r.tools, r.dir.path() + "//./x/../", true, answers("2468")));
  EXPECT_EQ(r.service.uninstalled,
            (std::vector<std::pair<std::string, bool>>{{r.dir.path(), true}}));
}

TEST(UninstallWithPIN, RelativeDirectoryFromTheFolderInstallRanIn) {
  ToolsRig r;
  saveWithPin(r, "2468");
  r.service.installed = r.dir.path();  // install made `--data-dir data` absolute
  const auto slash = r.dir.path().rfind('/');
  char* before = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(r.dir.path().substr(0, slash).c_str()), 0);
  auto st = uninstallWithPIN(r.tools, r.dir.path().substr(slash + 1), false, answers("2468"));
  ASSERT_EQ(::chdir(before), 0);
  std::free(before);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(r.service.uninstalled,
            (std::vector<std::pair<std::string, bool>>{{r.dir.path(), false}}));
}

}  // namespace
}  // namespace hearthold::cmd
