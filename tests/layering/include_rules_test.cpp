#include "layering/include_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace hearthold::layering {
namespace {
namespace fs = std::filesystem;

const fs::path kRoot = HEARTHOLD_SOURCE_DIR;

std::string describe(const std::vector<Violation>& found) {
  std::string text;
  for (const auto& v : found) {
    text +=
        v.file + ":" + std::to_string(v.line) + ": #include \"" + v.include + "\": " + v.why + "\n";
  }
  return text;
}

TEST(Layering, TheTreeKeepsTheLayeringTheArchitectureDocumentDeclares) {
  auto rules = readRules(kRoot / "docs/architecture.md");
  ASSERT_TRUE(rules) << rules.error().message();
  const auto found = checkIncludes(kRoot, *rules);
  EXPECT_TRUE(found.empty()) << describe(found);
}

TEST(Layering, EveryFolderIsInATableAndCMakeBuildsComponentsInTableOrder) {
  auto rules = readRules(kRoot / "docs/architecture.md");
  ASSERT_TRUE(rules) << rules.error().message();
  std::vector<std::string> tableOrder;
  for (const auto& row : rules->order) tableOrder.insert(tableOrder.end(), row.begin(), row.end());

  for (const auto& entry : fs::directory_iterator(kRoot / "src")) {
    if (!fs::exists(entry.path() / "CMakeLists.txt")) continue;
    const auto name = entry.path().filename().string();
    EXPECT_NE(std::find(tableOrder.begin(), tableOrder.end(), name), tableOrder.end())
        << "src/" << name << " has no row in the components table";
  }
  for (const char* top : {"menubar", "tools"}) {
    for (const auto& entry : fs::directory_iterator(kRoot / top)) {
      if (!entry.is_directory()) continue;
      const auto folder = std::string(top) + "/" + entry.path().filename().string();
      EXPECT_TRUE(rules->programs.contains(folder))
          << folder << " has no row in the programs table";
    }
  }

  auto cmake = readCMakeOrder(kRoot / "src/CMakeLists.txt");
  ASSERT_TRUE(cmake) << cmake.error().message();
  std::vector<std::string> components = tableOrder;
  std::erase(components, "cmd/hearthold");  // added after the loop
  EXPECT_EQ(*cmake, components);
}

// A small tree with one include of each kind the check must refuse, beside allowed ones.
TEST(Layering, UpwardPeerUnknownAndUnlistedIncludesAreReportedWithTheirLine) {
  const fs::path tree = fs::path(HEARTHOLD_TEST_DATA_DIR) / "upward";
  auto rules = readRules(tree / "docs/architecture.md");
  ASSERT_TRUE(rules) << rules.error().message();
  std::vector<std::string> got;
  for (const auto& v : checkIncludes(tree, *rules)) {
    got.push_back(v.file + ":" + std::to_string(v.line) + " " + v.include);
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "src/high/b.cpp:3 nowhere/x.h",      // names no component
                     "src/low/a.h:2 high/b.h",            // upward
                     "src/low/a.h:3 peer/p.h",            // a peer on the same row
                     "tools/helper/main.cpp:3 high/b.h",  // not in the program's list
                 }));
}

}  // namespace
}  // namespace hearthold::layering
