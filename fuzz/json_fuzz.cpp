// Feeds arbitrary bytes to the JSON reader every peer's body and every file goes through.
// Besides "no crash" it checks: a refusal is a syntax error with a bounded message; an
// accepted document written compactly or indented reads back to the same document; the
// bracket count the decoders check before parsing agrees with the parsed tree's depth.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "json/decode.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace json = hearthold::json;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Levels of objects and arrays, without recursion (an empty one counts as a level).
std::size_t depth(const json::Value& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const json::Value*, std::size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [v, d] = todo.back();
    todo.pop_back();
    if (v->isArray()) {
      deepest = std::max(deepest, d + 1);
      for (const auto& item : v->asArray()) todo.emplace_back(&item, d + 1);
    } else if (v->isObject()) {
      deepest = std::max(deepest, d + 1);
      for (const auto& [_, item] : v->asObject()) todo.emplace_back(&item, d + 1);
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = json::parseText(text);
  if (!doc) {
    check(hearthold::base::hasCode(doc.error(), json::kSyntaxError));
    check(doc.error().message().size() <= json::kMaxErrorText);
    return 0;
  }

  const std::string once = json::compact(*doc);
  auto again = json::parseText(once);
  check(again.has_value());
  check(json::compact(*again) == once);
  auto fromFile = json::parseText(json::indented(*doc));
  check(fromFile.has_value());
  check(json::compact(*fromFile) == once);

  const std::size_t d = depth(*doc);
  check(json::depthWithin(text, d));
  check(d == 0 || !json::depthWithin(text, d - 1));
  return 0;
}
