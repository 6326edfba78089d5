#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"

namespace hearthold::layering {

// The layering the architecture document declares. `order` is the components table: a
// component under src/ may include only components on an earlier row (names sharing a row
// are peers and may not include each other). `programs` is the table of folders outside
// src/ (the menu-bar layers, the tools) with what each may include.
struct Rules {
  std::vector<std::vector<std::string>> order;
  std::map<std::string, std::set<std::string>> programs;
};

// One `#include "…"` that the rules do not allow, or that names no known component.
struct Violation {
  std::string file;  // relative to the tree's root
  int line = 0;
  std::string include;
  std::string why;
};

// Reads the two tables out of docs/architecture.md: rows of the "## Components" table whose
// first cell holds backquoted names, and rows of the "## Programs outside src" table
// (`folder` | `a`, `b` …).
[[nodiscard]] base::Result<Rules> readRules(const std::filesystem::path& architectureDoc);

// The component list of src/CMakeLists.txt's foreach, in its order.
[[nodiscard]] base::Result<std::vector<std::string>> readCMakeOrder(
    const std::filesystem::path& srcCMakeLists);

// Every quoted include of every .h/.cpp/.inc/.mm under root/src, root/menubar and root/tools
// checked against the rules. An include without a folder is the file's own folder.
std::vector<Violation> checkIncludes(const std::filesystem::path& root, const Rules& rules);

}  // namespace hearthold::layering
