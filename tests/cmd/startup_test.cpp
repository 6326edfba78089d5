#include "cmd/hearthold/startup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/files.h"
#include "cmd/hearthold/daemon.h"
#include "fakes/fakes.h"

namespace hearthold::cmd {
namespace {

TEST(DescriptorLimit, SoftLimitIsRaisedToTheHardLimit) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 512) GTEST_SKIP() << "hard limit too low to lower the soft one";
  rlimit low{256, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  auto got = raiseDescriptorLimit();
  rlimit now{};
  getrlimit(RLIMIT_NOFILE, &now);
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->before, 256u);
  EXPECT_EQ(got->after, now.rlim_cur);
  EXPECT_GT(now.rlim_cur, 256u);
}

TEST(DescriptorLimit, ApiConnectionCapLeavesHalfTheDescriptors) {
  struct Case {
    rlim_t limit;
    std::size_t cap;
  };
  for (auto c : {Case{256, 128}, Case{1024, 512}, Case{1'048'576, 512}, Case{RLIM_INFINITY, 512},
                 Case{10, 8}}) {
    EXPECT_EQ(apiConnectionCap(c.limit), c.cap) << c.limit;
  }
}

TEST(StaleConfigTemps, OnlyThatExactPatternIsRemoved) {
  struct Case {
    std::string name;
    bool temp;
  };
  const Case cases[] = {
      {".config-0123456789ab.json", true},   {".config-abcdefabcdef.json", true},
      {".config-0123456789AB.json", false},  {".config-0123456789a.json", false},
      {".config-0123456789abc.json", false}, {"config-0123456789ab.json", false},
      {".config-0123456789ab.json~", false}, {"config.json", false},
      {".tmp-0123456789ab", false},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(isConfigTempName(c.name), c.temp) << c.name;
    ASSERT_TRUE(base::writeFile(dir.file(c.name), "{\"pin_hash\": \"secret\"}"));
  }
  // A directory of that name is not a leftover of a save.
  std::filesystem::create_directory(dir.file(".config-fedcba987654.json"));

  auto removed = removeStaleConfigTemps(dir.path());
  ASSERT_TRUE(removed) << removed.error().message();
  std::sort(removed->begin(), removed->end());
  EXPECT_EQ(*removed,
            (std::vector<std::string>{".config-0123456789ab.json", ".config-abcdefabcdef.json"}));
  for (const auto& c : cases) {
    EXPECT_EQ(std::filesystem::exists(dir.file(c.name)), !c.temp) << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir.file(".config-fedcba987654.json")));
}

TEST(CLITokenFile, AnOldReadableFileOrLinkIsReplacedByAnOwnerOnlyOne) {
  testing::TempDir dir;
  base::OsRandom random;
  const std::string path = dir.file("cli-token");
  const std::string elsewhere = dir.file("elsewhere");
  ASSERT_TRUE(base::writeFile(elsewhere, "untouched"));

  ASSERT_TRUE(base::writeFile(path, "old\n", 0644));
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  auto first = writeCLIToken(dir.path(), random);
  ASSERT_TRUE(first) << first.error().message();
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*base::readFile(path), *first + "\n");

  // A link planted in its place is replaced, not written through.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
  auto second = writeCLIToken(dir.path(), random);
  ASSERT_TRUE(second) << second.error().message();
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*base::readFile(elsewhere), "untouched");
}

}  // namespace
}  // namespace hearthold::cmd
