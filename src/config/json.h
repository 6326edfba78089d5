#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "json/value.h"

namespace hearthold::config {

// The JSON form of a configuration with the keys in file order (days sorted by key).
// Empty lists are written as [].
json::Value toJson(const Config& cfg);
json::Value toJson(const App& app);
json::Value toJson(const DayRule& rule);

// The exact bytes of config.json: json::indented (two-blank indent, <, > and & escaped as
// \u003c, \u003e, \u0026, invalid UTF-8 replaced) and a trailing line feed.
std::string encodeFile(const Config& cfg);

struct DecodeOptions {
  // Refuse keys that name no field (request bodies); files ignore them.
  bool refuse_unknown_keys = false;
};

// Lenient reading: keys match fields without regard to letter case, a repeated key takes
// its last value, null leaves the zero value, unknown keys are ignored (unless refused).
// A value of the wrong JSON type, a float or an out-of-range number where an integer
// belongs is an error. Errors are the plain decode error (Load adds "config 파싱 실패: ").
[[nodiscard]] base::Result<Config> parse(std::string_view text, const DecodeOptions& opts = {});
[[nodiscard]] base::Result<Config> fromJson(const json::Value& j, const DecodeOptions& opts = {});
[[nodiscard]] base::Result<App> appFromJson(const json::Value& j, const DecodeOptions& opts = {});
[[nodiscard]] base::Result<DayRule> dayRuleFromJson(const json::Value& j,
                                                    const DecodeOptions& opts = {});

}  // namespace hearthold::config
