#include "config/json.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/format.h"
#include "base/text.h"

namespace hearthold::config {

using nlohmann::ordered_json;

namespace {

// Builds a document from SAX events. Unlike the library's own builder, a repeated key is
// moved to its last position, so walking an object in order and letting later keys
// overwrite earlier ones gives "the last occurrence wins" also across letter cases.
// Members are collected per open object with a hash index and the object is assembled
// once it closes: the library's ordered map looks keys up linearly, and inserting
// through it would make a request body with many keys cost quadratic time.
class LastWinsBuilder {
 public:
  using number_integer_t = ordered_json::number_integer_t;
  using number_unsigned_t = ordered_json::number_unsigned_t;
  using number_float_t = ordered_json::number_float_t;
  using string_t = ordered_json::string_t;
  using binary_t = ordered_json::binary_t;

  bool null() { return put(ordered_json(nullptr)); }
  bool boolean(bool v) { return put(ordered_json(v)); }
  bool number_integer(number_integer_t v) { return put(ordered_json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(ordered_json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(ordered_json(v)); }
  bool string(string_t& v) { return put(ordered_json(std::move(v))); }
  bool binary(binary_t& v) { return put(ordered_json::binary(std::move(v))); }
  bool start_object(std::size_t) {
    stack_.emplace_back().object = std::make_unique<ObjectState>();
    return true;
  }
  bool start_array(std::size_t) {
    stack_.emplace_back();
    return true;
  }
  bool end_object() {
    ordered_json obj = ordered_json::object();
    auto& members =
        static_cast<ordered_json::object_t::Container&>(obj.get_ref<ordered_json::object_t&>());
    ObjectState& top = *stack_.back().object;
    members.reserve(top.index.size());
    // Keys are unique here, so the members go straight into the map's storage.
    for (auto& m : top.members) {
      if (m.live) members.emplace_back(std::move(m.key), std::move(m.value));
    }
    stack_.pop_back();
    return put(std::move(obj));
  }
  bool end_array() {
    ordered_json arr(std::move(stack_.back().items));
    stack_.pop_back();
    return put(std::move(arr));
  }
  bool key(string_t& k) {
    stack_.back().object->key = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  ordered_json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  struct Member {
    std::string key;
    ordered_json value;
    bool live = true;
  };
  struct ObjectState {
    std::string key;                                     // of the member being read
    std::vector<Member> members;                         // in order, repeats dead
    std::unordered_map<std::string, std::size_t> index;  // key → live member
  };
  // An open array, or an open object when `object` is set. Kept small: a deeply nested
  // document holds one frame per level.
  struct Frame {
    std::unique_ptr<ObjectState> object;
    ordered_json::array_t items;
  };

  bool put(ordered_json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& frame = stack_.back();
    if (!frame.object) {
      frame.items.push_back(std::move(v));
      return true;
    }
    ObjectState& top = *frame.object;
    auto [it, inserted] = top.index.try_emplace(top.key, top.members.size());
    if (!inserted) {
      top.members[it->second].live = false;
      it->second = top.members.size();
    }
    top.members.push_back(Member{std::move(top.key), std::move(v)});
    return true;
  }

  ordered_json root_;
  std::vector<Frame> stack_;
  std::string error_;
};

// The library's messages start with "[json.exception.parse_error.101] "; people need
// only what follows.
std::string stripExceptionTag(std::string msg) {
  if (!msg.empty() && msg[0] == '[') {
    auto end = msg.find("] ");
    if (end != std::string::npos) msg.erase(0, end + 2);
  }
  return msg;
}

std::string jsonKind(const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::string:
      return "string";
    case ordered_json::value_t::boolean:
      return "bool";
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
    case ordered_json::value_t::number_float:
      return "number " + v.dump();
    case ordered_json::value_t::array:
      return "array";
    case ordered_json::value_t::object:
      return "object";
    default:
      return "value";
  }
}

base::Error typeError(const ordered_json& v, const std::string& field, std::string_view want) {
  return base::errorf("json: cannot unmarshal %s into field %s of type %s", jsonKind(v), field,
                      want);
}

std::string child(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

base::Status readInt(const ordered_json& v, std::int64_t& out, const std::string& field) {
  if (v.is_null()) {
    out = 0;
  } else if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
  } else if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return base::fail(typeError(v, field, "int64"));
    }
    out = static_cast<std::int64_t>(u);
  } else {
    // Floats are refused even when whole: an integer field never holds "1.0".
    return base::fail(typeError(v, field, "int64"));
  }
  return base::ok();
}

base::Status readString(const ordered_json& v, std::string& out, const std::string& field) {
  if (v.is_null()) {
    out.clear();
  } else if (v.is_string()) {
    out = v.get<std::string>();
  } else {
    return base::fail(typeError(v, field, "string"));
  }
  return base::ok();
}

base::Status readBool(const ordered_json& v, bool& out, const std::string& field) {
  if (v.is_null()) {
    out = false;
  } else if (v.is_boolean()) {
    out = v.get<bool>();
  } else {
    return base::fail(typeError(v, field, "bool"));
  }
  return base::ok();
}

base::Status readStrings(const ordered_json& v, std::vector<std::string>& out,
                         const std::string& field) {
  out.clear();
  if (v.is_null()) return base::ok();
  if (!v.is_array()) return base::fail(typeError(v, field, "[]string"));
  out.reserve(v.size());
  for (const auto& item : v) {
    std::string s;
    if (auto st = readString(item, s, field); !st) return st;
    out.push_back(std::move(s));
  }
  return base::ok();
}

// Walks the keys of an object in document order; `field` gets each key and value and
// returns false when the key names no field.
template <class F>
base::Status readObject(const ordered_json& v, const std::string& path, std::string_view want,
                        const DecodeOptions& opts, F&& field) {
  if (!v.is_object()) return base::fail(typeError(v, path.empty() ? "." : path, want));
  for (auto it = v.begin(); it != v.end(); ++it) {
    bool known = true;
    if (auto st = field(it.key(), it.value(), known); !st) return st;
    if (!known && opts.refuse_unknown_keys) {
      return base::fail(base::errorf("json: unknown field %q", it.key()));
    }
  }
  return base::ok();
}

using base::equalFoldASCII;

base::Status readDayRule(const ordered_json& v, DayRule& out, const std::string& path,
                         const DecodeOptions& opts) {
  out = DayRule{};
  if (v.is_null()) return base::ok();
  return readObject(v, path, "DayRule", opts,
                    [&](const std::string& k, const ordered_json& x, bool& known) -> base::Status {
                      if (equalFoldASCII(k, "enabled"))
                        return readBool(x, out.enabled, child(path, "enabled"));
                      if (equalFoldASCII(k, "limit_seconds")) {
                        return readInt(x, out.limit_seconds, child(path, "limit_seconds"));
                      }
                      if (equalFoldASCII(k, "windows")) {
                        return readStrings(x, out.windows, child(path, "windows"));
                      }
                      known = false;
                      return base::ok();
                    });
}

base::Status readDays(const ordered_json& v, std::map<std::string, DayRule>& out,
                      const std::string& path, const DecodeOptions& opts) {
  out.clear();
  if (v.is_null()) return base::ok();
  if (!v.is_object()) return base::fail(typeError(v, path, "map[string]DayRule"));
  for (auto it = v.begin(); it != v.end(); ++it) {
    DayRule rule;
    if (auto st = readDayRule(it.value(), rule, child(path, it.key()), opts); !st) return st;
    out[it.key()] = std::move(rule);
  }
  return base::ok();
}

base::Status readApp(const ordered_json& v, App& out, const std::string& path,
                     const DecodeOptions& opts) {
  out = App{};
  if (v.is_null()) return base::ok();
  return readObject(
      v, path, "App", opts,
      [&](const std::string& k, const ordered_json& x, bool& known) -> base::Status {
        if (equalFoldASCII(k, "id")) return readString(x, out.id, child(path, "id"));
        if (equalFoldASCII(k, "name")) return readString(x, out.name, child(path, "name"));
        if (equalFoldASCII(k, "match")) {
          out.match = Match{};
          if (x.is_null()) return base::ok();
          std::string mp = child(path, "match");
          return readObject(
              x, mp, "Match", opts,
              [&](const std::string& mk, const ordered_json& mx, bool& mknown) -> base::Status {
                if (equalFoldASCII(mk, "path_prefix")) {
                  return readString(mx, out.match.path_prefix, child(mp, "path_prefix"));
                }
                mknown = false;
                return base::ok();
              });
        }
        if (equalFoldASCII(k, "weekly_seconds")) {
          return readInt(x, out.weekly_seconds, child(path, "weekly_seconds"));
        }
        if (equalFoldASCII(k, "days")) return readDays(x, out.days, child(path, "days"), opts);
        known = false;
        return base::ok();
      });
}

base::Status readSync(const ordered_json& v, SyncConfig& out, const DecodeOptions& opts) {
  out = SyncConfig{};
  if (v.is_null()) return base::ok();
  struct TextField {
    std::string_view key;
    std::string SyncConfig::*member;
  };
  static constexpr TextField kTexts[] = {
      {"backend", &SyncConfig::backend},
      {"server_url", &SyncConfig::server_url},
      {"device_id", &SyncConfig::device_id},
      {"device_token", &SyncConfig::device_token},
      {"server_public_key", &SyncConfig::server_public_key},
      {"child_name", &SyncConfig::child_name},
      {"paired_at", &SyncConfig::paired_at},
  };
  return readObject(v, "sync", "SyncConfig", opts,
                    [&](const std::string& k, const ordered_json& x, bool& known) -> base::Status {
                      if (equalFoldASCII(k, "interval_seconds")) {
                        return readInt(x, out.interval_seconds, "sync.interval_seconds");
                      }
                      for (const auto& f : kTexts) {
                        if (equalFoldASCII(k, f.key)) {
                          return readString(x, out.*f.member, child("sync", f.key));
                        }
                      }
                      known = false;
                      return base::ok();
                    });
}

base::Status readWeb(const ordered_json& v, Web& out, const DecodeOptions& opts) {
  out = Web{};
  if (v.is_null()) return base::ok();
  return readObject(v, "web", "Web", opts,
                    [&](const std::string& k, const ordered_json& x, bool& known) -> base::Status {
                      if (equalFoldASCII(k, "enabled"))
                        return readBool(x, out.enabled, "web.enabled");
                      if (equalFoldASCII(k, "blocked_domains")) {
                        return readStrings(x, out.blocked_domains, "web.blocked_domains");
                      }
                      known = false;
                      return base::ok();
                    });
}

base::Status readConfig(const ordered_json& v, Config& out, const DecodeOptions& opts) {
  out = Config{};
  if (v.is_null()) return base::ok();
  return readObject(v, "", "Config", opts,
                    [&](const std::string& k, const ordered_json& x, bool& known) -> base::Status {
                      if (equalFoldASCII(k, "port")) return readInt(x, out.port, "port");
                      if (equalFoldASCII(k, "pin_hash"))
                        return readString(x, out.pin_hash, "pin_hash");
                      if (equalFoldASCII(k, "machine_id"))
                        return readString(x, out.machine_id, "machine_id");
                      if (equalFoldASCII(k, "machine_name")) {
                        return readString(x, out.machine_name, "machine_name");
                      }
                      if (equalFoldASCII(k, "week_start"))
                        return readString(x, out.week_start, "week_start");
                      if (equalFoldASCII(k, "tick_seconds"))
                        return readInt(x, out.tick_seconds, "tick_seconds");
                      if (equalFoldASCII(k, "apps")) {
                        out.apps.clear();
                        if (x.is_null()) return base::ok();
                        if (!x.is_array()) return base::fail(typeError(x, "apps", "[]App"));
                        out.apps.reserve(x.size());
                        for (std::size_t i = 0; i < x.size(); ++i) {
                          App app;
                          if (auto st = readApp(x[i], app, base::format("apps[%d]", i), opts); !st)
                            return st;
                          out.apps.push_back(std::move(app));
                        }
                        return base::ok();
                      }
                      if (equalFoldASCII(k, "sync")) return readSync(x, out.sync, opts);
                      if (equalFoldASCII(k, "web")) return readWeb(x, out.web, opts);
                      known = false;
                      return base::ok();
                    });
}

}  // namespace

base::Result<ordered_json> parseJsonText(std::string_view text) {
  LastWinsBuilder builder;
  try {
    bool ok = ordered_json::sax_parse(text, &builder);
    if (!ok) return base::fail(stripExceptionTag(builder.error()));
  } catch (const std::exception& e) {
    return base::fail(stripExceptionTag(e.what()));
  }
  return std::move(builder.root());
}

ordered_json toJson(const DayRule& rule) {
  ordered_json j = ordered_json::object();
  j["enabled"] = rule.enabled;
  j["limit_seconds"] = rule.limit_seconds;
  j["windows"] = rule.windows;
  return j;
}

ordered_json toJson(const App& app) {
  ordered_json days = ordered_json::object();
  for (const auto& [key, rule] : app.days) days[key] = toJson(rule);
  ordered_json j = ordered_json::object();
  j["id"] = app.id;
  j["name"] = app.name;
  j["match"] = ordered_json{{"path_prefix", app.match.path_prefix}};
  j["weekly_seconds"] = app.weekly_seconds;
  j["days"] = std::move(days);
  return j;
}

ordered_json toJson(const Config& cfg) {
  ordered_json apps = ordered_json::array();
  for (const auto& app : cfg.apps) apps.push_back(toJson(app));
  ordered_json sync = ordered_json::object();
  sync["backend"] = cfg.sync.backend;
  sync["server_url"] = cfg.sync.server_url;
  sync["interval_seconds"] = cfg.sync.interval_seconds;
  sync["device_id"] = cfg.sync.device_id;
  sync["device_token"] = cfg.sync.device_token;
  sync["server_public_key"] = cfg.sync.server_public_key;
  sync["child_name"] = cfg.sync.child_name;
  sync["paired_at"] = cfg.sync.paired_at;
  ordered_json web = ordered_json::object();
  web["enabled"] = cfg.web.enabled;
  web["blocked_domains"] = cfg.web.blocked_domains;

  ordered_json j = ordered_json::object();
  j["port"] = cfg.port;
  j["pin_hash"] = cfg.pin_hash;
  j["machine_id"] = cfg.machine_id;
  j["machine_name"] = cfg.machine_name;
  j["week_start"] = cfg.week_start;
  j["tick_seconds"] = cfg.tick_seconds;
  j["apps"] = std::move(apps);
  j["sync"] = std::move(sync);
  j["web"] = std::move(web);
  return j;
}

std::string encodeFile(const Config& cfg) {
  // Invalid UTF-8 in a text becomes U+FFFD instead of failing the whole write.
  std::string raw = toJson(cfg).dump(2, ' ', false, ordered_json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size() + raw.size() / 16 + 1);
  // <, > and & occur only inside strings in JSON text, so replacing them everywhere is
  // exact.
  for (char c : raw) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  out += '\n';
  return out;
}

base::Result<Config> fromJson(const ordered_json& j, const DecodeOptions& opts) {
  Config cfg;
  if (auto st = readConfig(j, cfg, opts); !st) return base::fail(st.error());
  return cfg;
}

base::Result<App> appFromJson(const ordered_json& j, const DecodeOptions& opts) {
  App app;
  if (auto st = readApp(j, app, "app", opts); !st) return base::fail(st.error());
  return app;
}

base::Result<DayRule> dayRuleFromJson(const ordered_json& j, const DecodeOptions& opts) {
  DayRule rule;
  if (auto st = readDayRule(j, rule, "day", opts); !st) return base::fail(st.error());
  return rule;
}

base::Result<Config> parse(std::string_view text, const DecodeOptions& opts) {
  auto doc = parseJsonText(text);
  if (!doc) return base::fail(doc.error());
  return fromJson(*doc, opts);
}

}  // namespace hearthold::config
