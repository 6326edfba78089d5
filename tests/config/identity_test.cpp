#include <gtest/gtest.h>

#include "base/files.h"
#include "base/random.h"
#include "base/runner.h"
#include "config/config.h"
#include "fakes/fakes.h"

namespace hearthold::config {
namespace {

const std::vector<std::string> kIoregArgs = {"-rd1", "-c", "IOPlatformExpertDevice"};
// FakeRandom counts 0, 1, 2, …
const std::string kRandID = "rand-000102030405060708090a0b0c0d0e0f";
// Bounds the ioreg runs.
const testing::FakeTime kTime;

Platform macPlatform(std::shared_ptr<testing::FakeRunner> runner,
                     std::string host = "Kids-Mac.local") {
  Platform p;
  p.uuid_source = Platform::UUIDSource::Ioreg;
  p.runner = std::move(runner);
  p.clock = &kTime;
  p.random = std::make_shared<testing::FakeRandom>();
  p.hostname = [host] { return host; };
  return p;
}

TEST(Identity, IoregUUIDThroughTheRunner) {
  auto runner = std::make_shared<testing::FakeRunner>();
  auto output = base::readFile(std::string(HEARTHOLD_TEST_DATA_DIR) + "/ioreg.txt");
  ASSERT_TRUE(output);
  runner->on("/usr/sbin/ioreg", kIoregArgs, *output);
  Config cfg;
  EXPECT_TRUE(cfg.FillIdentity(macPlatform(runner)));
  EXPECT_EQ(cfg.machine_id, "6F1C2A4E-0B7D-4E9A-9C3B-2D5E8F7A1B0C");
  EXPECT_EQ(cfg.machine_name, "Kids-Mac");
  ASSERT_EQ(runner->calls().size(), 1u);
  EXPECT_EQ(runner->calls()[0], (testing::FakeRunner::Call{"/usr/sbin/ioreg", kIoregArgs}));

  // Filled fields are left alone and nothing is run.
  runner->clear();
  EXPECT_FALSE(cfg.FillIdentity(macPlatform(runner)));
  EXPECT_TRUE(runner->calls().empty());
}

TEST(Identity, FallsBackToRandomID) {
  struct Case {
    std::string name;
    std::string output;
    std::optional<base::Error> error;
  };
  const std::vector<Case> cases = {
      {"ioreg fails", R"("IOPlatformUUID" = "ABC")", base::Error("exit status 1")},
      {"no match", R"("IOPlatformSerialNumber" = "C02")", std::nullopt},
      {"empty value", R"("IOPlatformUUID" = "")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto runner = std::make_shared<testing::FakeRunner>();
    runner->on("/usr/sbin/ioreg", kIoregArgs, c.output, c.error);
    Config cfg;
    cfg.machine_name = "set";
    EXPECT_TRUE(cfg.FillIdentity(macPlatform(runner)));
    EXPECT_EQ(cfg.machine_id, kRandID);
    EXPECT_EQ(cfg.machine_name, "set");
  }
}

TEST(Identity, ParseIoregUUIDAllowsSpacing) {
  EXPECT_EQ(parseIoregUUID("\"IOPlatformUUID\"=\"X-1\""), "X-1");
  EXPECT_EQ(parseIoregUUID("\"IOPlatformUUID\" \t=  \"X-2\" \"IOPlatformUUID\" = \"X-3\""), "X-2");
  EXPECT_EQ(parseIoregUUID("IOPlatformUUID = \"X\""), "");
}

TEST(Identity, MachineIDFile) {
  testing::TempDir dir;
  Platform p;
  p.uuid_source = Platform::UUIDSource::MachineID;
  p.machine_id_path = dir.file("machine-id");
  p.random = std::make_shared<testing::FakeRandom>();
  p.hostname = [] { return std::string(); };

  struct Case {
    std::optional<std::string> contents;  // nullopt: no file
    std::string want;
  };
  const std::vector<Case> cases = {
      {"3d1219c7c4c5404aaa1f6d2a48adfda4\n", "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4"},
      {"3D1219C7C4C5404AAA1F6D2A48ADFDA4", "3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4"},
      {"3d1219c7c4c5404aaa1f6d2a48adfda\n", kRandID},
      {"3d1219c7c4c5404aaa1f6d2a48adfdag", kRandID},
      {"", kRandID},
      {std::nullopt, kRandID},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(base::removeFile(p.machine_id_path));
    if (c.contents) {
      ASSERT_TRUE(base::writeFile(p.machine_id_path, *c.contents));
    }
    p.random = std::make_shared<testing::FakeRandom>();
    Config cfg;
    EXPECT_TRUE(cfg.FillIdentity(p));
    EXPECT_EQ(cfg.machine_id, c.want) << c.contents.value_or("(none)");
    EXPECT_EQ(cfg.machine_name, "mac");
  }
}

TEST(Identity, Hostname) {
  struct Case {
    std::string raw;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"Kids-MacBook.local", "Kids-MacBook"},
      {"box.local.local", "box.local"},
      {"server.example.com", "server.example.com"},
      {".local", "mac"},
      {"", "mac"},
  };
  for (const auto& c : cases) {
    Platform p;
    p.hostname = [raw = c.raw] { return raw; };
    EXPECT_EQ(hostname(p), c.want) << c.raw;
  }
}

TEST(Identity, ProductionFindsThisMachine) {
  Platform p;
  p.uuid_source = Platform::UUIDSource::MachineID;
  p.runner = std::make_shared<base::ExecRunner>();
  p.random = std::make_shared<base::OsRandom>();
  p.hostname = machineHostname;
  Config cfg;
  EXPECT_TRUE(cfg.FillIdentity(p));
  EXPECT_FALSE(cfg.machine_id.empty());
  EXPECT_FALSE(cfg.machine_name.empty());
}

}  // namespace
}  // namespace hearthold::config
