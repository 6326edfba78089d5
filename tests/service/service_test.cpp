#include "service/service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hearthold::service {
namespace {

TEST(CleanPathTest, RemovesRedundantElementsLexically) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"/Library/Application Support/Hearthold/", "/Library/Application Support/Hearthold"},
      {"//a//b/./c/", "/a/b/c"},
      {"/a/b/../c", "/a/c"},
      {"/../..", "/"},
      {"/a/../../b", "/b"},
      {"a/../../b", "../b"},
      {"", "."},
      {"/", "/"},
      {"./a/.", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

TEST(RemoveTest, MissingPathsAreSuccess) {
  EXPECT_TRUE(removeFile("/nonexistent/hearthold/file"));
  EXPECT_TRUE(removeAll("/nonexistent/hearthold/dir"));
}

}  // namespace
}  // namespace hearthold::service
