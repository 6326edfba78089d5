#include "menubar/core/status.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace hearthold::menubar {
namespace {

using Json = nlohmann::json;

// Each reader fails (returns false) when the key is missing or holds another type; null
// counts as another type for required keys.
bool readString(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return false;
  out = it->get_ref<const std::string&>();
  return true;
}

bool readBool(const Json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

bool readInt64(const Json& obj, const char* key, std::int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return false;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(v);
    return true;
  }
  if (!it->is_number_integer()) return false;
  out = it->get<std::int64_t>();
  return true;
}

// Absent or null gives none; any other non-string fails.
bool readOptionalString(const Json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    out.reset();
    return true;
  }
  if (!it->is_string()) return false;
  out = it->get_ref<const std::string&>();
  return true;
}

bool readApp(const Json& j, App& app) {
  return j.is_object() && readString(j, "id", app.id) && readString(j, "name", app.name) &&
         readBool(j, "running", app.running) && readInt64(j, "remaining", app.remaining) &&
         readBool(j, "blocked", app.blocked) && readString(j, "reason", app.reason) &&
         readOptionalString(j, "next_allowed", app.nextAllowed);
}

bool readSync(const Json& j, Sync& sync) {
  return j.is_object() && readBool(j, "managed", sync.managed) &&
         readBool(j, "online", sync.online) && readString(j, "child_name", sync.childName) &&
         readOptionalString(j, "last_success_at", sync.lastSuccessAt);
}

}  // namespace

std::optional<StatusResponse> decodeStatus(std::string_view body) {
  if (body.size() > kMaxStatusBody) return std::nullopt;
  Json root = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;

  StatusResponse out;
  if (!readString(root, "now", out.now)) return std::nullopt;
  auto apps = root.find("apps");
  if (apps == root.end() || !apps->is_array()) return std::nullopt;
  out.apps.reserve(apps->size());
  for (const auto& j : *apps) {
    App app;
    if (!readApp(j, app)) return std::nullopt;
    out.apps.push_back(std::move(app));
  }
  auto sync = root.find("sync");
  if (sync != root.end() && !sync->is_null()) {
    Sync s;
    if (!readSync(*sync, s)) return std::nullopt;
    out.sync = std::move(s);
  }
  return out;
}

}  // namespace hearthold::menubar
