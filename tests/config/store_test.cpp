#include "config/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "config/json.h"
#include "fakes/fakes.h"

namespace hearthold::config {
namespace {

Config numbered(int n) {
  Config c = Default();
  c.tick_seconds = n;
  c.machine_name = "machine-" + std::to_string(n);
  return c;
}

TEST(Store, ReadersKeepTheirSnapshotAcrossConcurrentReplaces) {
  testing::TempDir dir;
  std::string path = dir.file("config.json");
  auto store = NewStore(path, numbered(1));
  EXPECT_EQ(store->Path(), path);

  std::shared_ptr<const Config> held = store->Get();
  const Config before = *held;

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        auto snap = store->Get();
        // Every installed configuration pairs the tick with its name; a torn read or a
        // snapshot changed under its holder breaks the pair.
        std::string expect = "machine-" + std::to_string(snap->tick_seconds);
        if (snap->machine_name != expect) torn++;
        std::this_thread::yield();
        if (snap->machine_name != "machine-" + std::to_string(snap->tick_seconds)) torn++;
      }
    });
  }
  for (int n = 2; n <= 30; ++n) ASSERT_TRUE(store->Replace(numbered(n)));
  done = true;
  for (auto& t : readers) t.join();

  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(*held, before);
  EXPECT_EQ(store->Get()->tick_seconds, 30);
  auto onDisk = Load(path);
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(*onDisk, *store->Get());
}

TEST(Store, ReplaceNormalizesAndRefusesInvalid) {
  testing::TempDir dir;
  std::string path = dir.file("config.json");
  auto store = NewStore(path, Default());

  Config next = Default();
  next.week_start = " SUN ";
  ASSERT_TRUE(store->Replace(next));
  EXPECT_EQ(store->Get()->week_start, "sun");

  auto current = store->Get();
  std::string bytes = *base::readFile(path);
  Config bad = Default();
  bad.apps[0].days["mon"].windows = {"25:00-26:00"};
  auto st = store->Replace(bad);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), R"(apps[0] (roblox) mon: 시간 값 범위 오류: "25:00-26:00")");
  EXPECT_EQ(store->Get(), current);
  EXPECT_EQ(*base::readFile(path), bytes);
}

TEST(Store, UpdateChangesNothingUnlessEveryStepSucceeds) {
  testing::TempDir dir;
  std::string path = dir.file("config.json");
  ASSERT_TRUE(Save(Default(), path));
  auto store = NewStore(path, Default());
  auto current = store->Get();
  const std::string bytes = *base::readFile(path);

  // Update does not normalise: a capitalised week start is refused.
  auto st = store->Update([](Config& c) {
    c.port = 5000;
    c.week_start = "Sun";
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), R"(week_start는 mon 또는 sun이어야 합니다: "Sun")");
  EXPECT_EQ(store->Get(), current);
  EXPECT_EQ(store->Get()->port, 41777);
  EXPECT_EQ(*base::readFile(path), bytes);

  ASSERT_TRUE(store->Update([](Config& c) { c.pin_hash = "hash"; }));
  EXPECT_EQ(store->Get()->pin_hash, "hash");
  EXPECT_EQ(current->pin_hash, "");
  EXPECT_EQ(Load(path)->pin_hash, "hash");
}

TEST(Store, SaveFailureKeepsTheStore) {
  testing::TempDir dir;
  std::string path = dir.file("config.json");
  ASSERT_TRUE(base::makeDirs(path));  // a directory where the file belongs: rename fails
  auto store = NewStore(path, Default());
  auto current = store->Get();
  EXPECT_FALSE(store->Update([](Config& c) { c.pin_hash = "x"; }));
  EXPECT_FALSE(store->Replace(numbered(5)));
  EXPECT_EQ(store->Get(), current);
}

}  // namespace
}  // namespace hearthold::config
