#include "base/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/fakes.h"

namespace hearthold::base {
namespace {

int countEntries(const std::string& dir) {
  int n = 0;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) {
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
  }
  closedir(d);
  return n;
}

TEST(Files, AtomicWriteReplacesWithMode) {
  testing::TempDir dir;
  std::string path = dir.file("config.json");
  ASSERT_TRUE(writeFileAtomic(path, "one", ".config-", ".json"));
  ASSERT_TRUE(writeFileAtomic(path, "two", ".config-", ".json"));
  EXPECT_EQ(*readFile(path), "two");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(countEntries(dir.path()), 1);
}

TEST(Files, FailedAtomicWriteLeavesOldFileAndNoTemp) {
  testing::TempDir dir;
  std::string path = dir.file("config.json");
  ASSERT_TRUE(writeFileAtomic(path, "old"));
  // Root ignores directory permissions, so the write runs as an ordinary user.
  ASSERT_TRUE(testing::chownToNobody(dir.path()));
  ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
  int code = testing::runAsNobody([&] { return writeFileAtomic(path, "new") ? 1 : 0; });
  chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(code, 0) << "the write into a read-only directory succeeded";
  EXPECT_EQ(*readFile(path), "old");
  EXPECT_EQ(countEntries(dir.path()), 1);
}

TEST(Files, RenameOntoDirectoryFailsCleanly) {
  // Works as root too: renaming a file over a non-empty directory always fails.
  testing::TempDir dir;
  std::string path = dir.file("target");
  ASSERT_TRUE(makeDirs(path + "/inner"));
  auto st = writeFileAtomic(path, "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(countEntries(dir.path()), 1);
}

TEST(Files, MissingFileIsNotExist) {
  auto r = readFile("/nonexistent/hearthold/file");
  ASSERT_FALSE(r);
  EXPECT_TRUE(isNotExist(r.error()));
  EXPECT_TRUE(removeFile("/nonexistent/hearthold/file"));
}

TEST(Files, MakeDirsCreatesParentsWithMode) {
  testing::TempDir dir;
  std::string deep = dir.file("a/b/c");
  ASSERT_TRUE(makeDirs(deep, 0700));
  ASSERT_TRUE(makeDirs(deep, 0700));
  struct stat st {};
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace hearthold::base
