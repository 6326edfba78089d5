#include "layering/include_rules.h"

#include <fstream>
#include <regex>
#include <sstream>

#include "base/format.h"
#include "base/text.h"

namespace hearthold::layering {
namespace fs = std::filesystem;

namespace {

base::Result<std::string> readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::fail(base::format("cannot read %q", path.string()));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The backquoted names of one table cell: "`net`, `crypto`" gives net and crypto.
std::vector<std::string> quotedNames(const std::string& cell) {
  static const std::regex name("`([^`]+)`");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(cell.begin(), cell.end(), name); it != std::sregex_iterator();
       ++it) {
    names.push_back((*it)[1].str());
  }
  return names;
}

// The cells of a markdown table row, trimmed; empty when the line is no row.
std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  if (line.empty() || line.front() != '|') return out;
  std::string cell;
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '|') {
      out.emplace_back(base::trimSpace(cell));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return out;
}

// The folder an include or a file belongs to: "api", "cmd/hearthold", "menubar/core",
// "tools/parent-service". Empty when the path names none.
std::string folderOf(const std::string& path) {
  const auto first = path.find('/');
  if (first == std::string::npos) return {};
  const std::string top = path.substr(0, first);
  if (top == "cmd" || top == "menubar" || top == "tools") {
    const auto second = path.find('/', first + 1);
    if (second == std::string::npos) return {};
    return path.substr(0, second);
  }
  return top;
}

}  // namespace

base::Result<Rules> readRules(const fs::path& architectureDoc) {
  auto text = readText(architectureDoc);
  if (!text) return base::fail(text.error());
  Rules rules;
  enum class Section { Other, Components, Programs } section = Section::Other;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("## ", 0) == 0) {
      section = line == "## Components"             ? Section::Components
                : line == "## Programs outside src" ? Section::Programs
                                                    : Section::Other;
      continue;
    }
    const auto row = cells(line);
    if (row.size() < 2) continue;
    const auto names = quotedNames(row[0]);
    if (names.empty()) continue;
    if (section == Section::Components) {
      rules.order.push_back(names);
    } else if (section == Section::Programs) {
      const auto uses = quotedNames(row[1]);
      for (const auto& folder : names) rules.programs[folder].insert(uses.begin(), uses.end());
    }
  }
  if (rules.order.empty()) {
    return base::fail(base::format("%q has no components table", architectureDoc.string()));
  }
  return rules;
}

base::Result<std::vector<std::string>> readCMakeOrder(const fs::path& srcCMakeLists) {
  auto text = readText(srcCMakeLists);
  if (!text) return base::fail(text.error());
  static const std::regex loop(R"(foreach\(component ([^)]*)\))");
  std::smatch m;
  if (!std::regex_search(*text, m, loop)) {
    return base::fail(base::format("%q has no component loop", srcCMakeLists.string()));
  }
  std::vector<std::string> names;
  std::istringstream words(m[1].str());
  for (std::string w; words >> w;) names.push_back(w);
  return names;
}

std::vector<Violation> checkIncludes(const fs::path& root, const Rules& rules) {
  std::map<std::string, std::size_t> rank;
  for (std::size_t i = 0; i < rules.order.size(); ++i) {
    for (const auto& name : rules.order[i]) rank[name] = i;
  }
  static const std::regex include(R"(^\s*#\s*(?:include|import)\s*"([^"]+)\")");

  std::vector<Violation> found;
  for (const char* top : {"src", "menubar", "tools"}) {
    if (!fs::exists(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const auto ext = entry.path().extension().string();
      if (!entry.is_regular_file() ||
          (ext != ".h" && ext != ".cpp" && ext != ".inc" && ext != ".mm")) {
        continue;
      }
      const std::string relative = fs::relative(entry.path(), root).generic_string();
      // Files under src/ name their component without the "src/" prefix.
      const std::string owner = folderOf(top == std::string("src") ? relative.substr(4) : relative);
      const bool inSrc = top == std::string("src");
      std::ifstream in(entry.path());
      int number = 0;
      for (std::string line; std::getline(in, line);) {
        ++number;
        // Most lines hold no directive; the regular expression is kept for those that do.
        if (line.find('#') == std::string::npos) continue;
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        const std::string target = m[1].str();
        if (target.find('/') == std::string::npos) continue;  // the file's own folder
        const std::string used = folderOf(target);
        if (used == owner) continue;
        std::string why;
        if (inSrc) {
          const auto mine = rank.find(owner);
          const auto theirs = rank.find(used);
          if (mine == rank.end()) {
            why = base::format("component %q is not in the components table", owner);
          } else if (theirs == rank.end()) {
            why = base::format("%q is not a component of the table", used);
          } else if (theirs->second >= mine->second) {
            why =
                base::format("%q may use only components listed before it; %q is not", owner, used);
          }
        } else {
          const auto program = rules.programs.find(owner);
          if (program == rules.programs.end()) {
            why = base::format("folder %q is not in the programs table", owner);
          } else if (!program->second.contains(used)) {
            why = base::format("%q may not include %q", owner, used);
          }
        }
        if (!why.empty()) found.push_back({relative, number, target, why});
      }
    }
  }
  return found;
}

}  // namespace hearthold::layering
