#include "base/fs_root.h"

#include <gtest/gtest.h>

namespace hearthold::base {
namespace {

TEST(FsRoot, PlacesAbsolutePathsUnderTheRoot) {
  struct Case {
    std::string root, path, want;
  } cases[] = {
      {"", "/etc/resolv.conf", "/etc/resolv.conf"},
      {"/", "/etc/resolv.conf", "/etc/resolv.conf"},
      {"/tmp/t", "/etc/resolv.conf", "/tmp/t/etc/resolv.conf"},
      {"/tmp/t///", "/Library/LaunchDaemons/x.plist", "/tmp/t/Library/LaunchDaemons/x.plist"},
      {"/tmp/t", "relative", "/tmp/t/relative"},
      {"/tmp/t", "", "/tmp/t"},
  };
  for (const auto& c : cases) {
    FsRoot root(c.root);
    EXPECT_EQ(root.path(c.path), c.want) << c.root << " + " << c.path;
  }
  EXPECT_EQ(FsRoot().root(), "");
  EXPECT_EQ(FsRoot("/").root(), "");
}

}  // namespace
}  // namespace hearthold::base
