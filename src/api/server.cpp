#include "api/server.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <utility>

#include "api/json_writer.h"
#include "api/pin.h"
#include "api/web_assets.h"
#include "base/format.h"
#include "config/json.h"

namespace hearthold::api {

using nlohmann::ordered_json;

namespace {

constexpr auto kSessionLife = std::chrono::minutes(10);
constexpr auto kPinLock = std::chrono::seconds(60);
constexpr int kMaxPinFails = 5;
constexpr std::int64_t kDefaultEventLimit = 50;
constexpr std::int64_t kMaxEventLimit = 500;

constexpr std::string_view kBodyErrorPrefix = "요청 본문 오류: ";
constexpr std::string_view kPinLocked = "PIN 입력이 잠겼습니다. 잠시 후 다시 시도하세요";
constexpr std::string_view kPinNotSet = "PIN을 먼저 설정하세요";
constexpr std::string_view kPinRequired = "PIN이 필요합니다";
constexpr std::string_view kPinWrong = "PIN이 올바르지 않습니다";
constexpr std::string_view kPinLockedNow = "PIN 오류가 반복되어 60초 동안 잠깁니다";
constexpr std::string_view kPinRule = "PIN은 4~12자리 숫자여야 합니다";
constexpr std::string_view kLimitRule = "limit은 1 이상의 정수여야 합니다";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && asciiLower(a) == asciiLower(b);
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (isSpace(s.front()) || s.front() == '\v' || s.front() == '\f')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (isSpace(s.back()) || s.back() == '\v' || s.back() == '\f')) {
    s.remove_suffix(1);
  }
  return s;
}

// The end of the first JSON value in `s` starting at `i` (not validating it: the parser
// does that); s.size() when it never closes.
std::size_t firstValueEnd(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  auto stringEnd = [&](std::size_t j) {  // j is just after the opening quote
    for (; j < n; ++j) {
      if (s[j] == '\\') {
        ++j;
      } else if (s[j] == '"') {
        return j + 1;
      }
    }
    return n;
  };
  char c = s[i];
  if (c == '{' || c == '[') {
    int depth = 0;
    for (std::size_t j = i; j < n; ++j) {
      char d = s[j];
      if (d == '"') {
        j = stringEnd(j + 1) - 1;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return j + 1;
      }
    }
    return n;
  }
  if (c == '"') return stringEnd(i + 1);
  std::size_t j = i;
  while (j < n && !isSpace(s[j]) && std::strchr(",:[]{}\"", s[j]) == nullptr) ++j;
  return j == i ? i + 1 : j;
}

const char* jsonTypeName(const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::object:
      return "object";
    case ordered_json::value_t::array:
      return "array";
    case ordered_json::value_t::string:
      return "string";
    case ordered_json::value_t::boolean:
      return "bool";
    case ordered_json::value_t::null:
      return "null";
    default:
      return "number";
  }
}

// Fills string fields of a small request record. Keys match without regard to letter
// case; a key no field declares is refused; null leaves a field as it is.
base::Status decodeStrings(
    const ordered_json& j,
    std::initializer_list<std::pair<std::string_view, std::string*>> fields) {
  if (j.is_null()) return base::ok();
  if (!j.is_object()) {
    return base::fail(
        base::format("json: cannot unmarshal %s into a request object", jsonTypeName(j)));
  }
  for (const auto& [key, value] : j.items()) {
    std::string* target = nullptr;
    for (const auto& [name, field] : fields) {
      if (name == key) target = field;
    }
    if (target == nullptr) {
      for (const auto& [name, field] : fields) {
        if (equalFold(name, key)) target = field;
      }
    }
    if (target == nullptr) return base::fail(base::format("json: unknown field %q", key));
    if (value.is_null()) continue;
    if (!value.is_string()) {
      return base::fail(base::format("json: cannot unmarshal %s into field %q of type string",
                                     jsonTypeName(value), key));
    }
    *target = value.get<std::string>();
  }
  return base::ok();
}

// Writes a document tree with the same escaping as the status body.
void appendValue(JsonWriter& out, const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::object:
      out.beginObject();
      for (const auto& [k, item] : v.items()) {
        out.key(k);
        appendValue(out, item);
      }
      out.endObject();
      break;
    case ordered_json::value_t::array:
      out.beginArray();
      for (const auto& item : v) appendValue(out, item);
      out.endArray();
      break;
    case ordered_json::value_t::string:
      out.str(v.get_ref<const std::string&>());
      break;
    case ordered_json::value_t::boolean:
      out.boolean(v.get<bool>());
      break;
    case ordered_json::value_t::number_integer:
      out.num(v.get<std::int64_t>());
      break;
    case ordered_json::value_t::null:
    case ordered_json::value_t::discarded:
      out.null();
      break;
    default:
      // Unsigned and floating-point numbers: the library's own text is exact.
      out.raw(v.dump());
      break;
  }
}

}  // namespace

std::string timeText(const base::ZonedTime& t) {
  return t.rfc3339();
}

namespace {

ordered_json timeOrNull(const base::ZonedTime& zone_of, const std::optional<base::ZonedTime>& t) {
  if (!t) return nullptr;
  return timeText(zone_of.withPoint(t->point()));
}

// Without a sync client the status still tells whether the device is paired and to whom,
// as the configuration says; nothing has been synced, so the times stay null and the
// device is not online.
SyncStatus configuredSyncStatus(const config::Config& cfg) {
  SyncStatus s;
  s.managed = cfg.Managed();
  s.server_url = cfg.sync.server_url;
  s.child_name = cfg.sync.child_name;
  s.device_id = cfg.sync.device_id;
  return s;
}

ordered_json syncJson(const base::ZonedTime& now, const SyncStatus& s) {
  ordered_json j = ordered_json::object();
  j["managed"] = s.managed;
  j["server_url"] = s.server_url;
  j["child_name"] = s.child_name;
  j["device_id"] = s.device_id;
  j["policy_version"] = s.policy_version;
  j["last_sync_at"] = timeOrNull(now, s.last_sync_at);
  j["last_success_at"] = timeOrNull(now, s.last_success_at);
  j["last_error"] = s.last_error;
  j["online"] = s.online;
  return j;
}

// The same object with its keys in byte order, as a map of raw values is written.
ordered_json sortedKeys(const ordered_json& obj) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : obj.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  ordered_json out = ordered_json::object();
  for (const auto& k : keys) out[k] = obj.at(k);
  return out;
}

// strconv.Atoi: an optional sign and decimal digits, within 64 bits.
std::optional<std::int64_t> parseInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  const std::uint64_t max = static_cast<std::uint64_t>(INT64_MAX) + (neg ? 1 : 0);
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying: 20 digits can wrap 64 bits back into range.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (neg)
    return v == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                          : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

}  // namespace

void writeJSON(Response& w, int status_code, const ordered_json& value) {
  w.setHeader("Content-Type", "application/json; charset=utf-8");
  w.setHeader("Cache-Control", "no-store");
  w.status = status_code;
  w.staticBody.reset();
  JsonWriter out;
  appendValue(out, value);
  w.body = std::move(out.text());
  w.body += '\n';
}

void writeError(Response& w, int status_code, std::string_view message) {
  writeJSON(w, status_code, ordered_json{{"error", std::string(message)}});
}

std::int64_t jsonRemaining(std::int64_t seconds) {
  return seconds == policy::kUnlimited ? -1 : seconds;
}

base::Status decodeJSON(Response& w, const Request& req,
                        const std::function<base::Status(const ordered_json&)>& into) {
  if (req.bodyTooLarge) {
    w.closeConnection = true;
    return base::fail("http: request body too large");
  }
  std::string_view body = req.body;
  std::size_t start = 0;
  while (start < body.size() && isSpace(body[start])) ++start;
  if (start == body.size()) return base::fail("EOF");
  std::size_t end = firstValueEnd(body, start);
  auto doc = config::parseJsonText(body.substr(start, end - start));
  if (!doc) return base::fail(doc.error());
  if (auto st = into(*doc); !st) return st;
  for (std::size_t i = end; i < body.size(); ++i) {
    if (!isSpace(body[i])) return base::fail("trailing data");
  }
  return base::ok();
}

std::shared_ptr<Server> Server::New(std::shared_ptr<config::Store> store,
                                    std::shared_ptr<ledger::Ledger> ledger,
                                    std::shared_ptr<SnapshotSource> mon,
                                    std::shared_ptr<SyncService> sync, base::Logger& logger,
                                    Options options) {
  return std::make_shared<Server>(std::move(store), std::move(ledger), std::move(mon),
                                  std::move(sync), logger, std::move(options));
}

Server::Server(std::shared_ptr<config::Store> store, std::shared_ptr<ledger::Ledger> ledger,
               std::shared_ptr<SnapshotSource> mon, std::shared_ptr<SyncService> sync,
               base::Logger& logger, Options options)
    : store_(std::move(store)),
      ledger_(std::move(ledger)),
      mon_(std::move(mon)),
      sync_(std::move(sync)),
      logger_(&logger),
      now_(options.clock ? std::move(options.clock)
                         : std::make_shared<const base::SystemWallClock>()),
      random_(options.random ? std::move(options.random) : std::make_shared<base::OsRandom>()) {}

void Server::SetCLIToken(std::string token) { cliToken_ = std::move(token); }

HttpHandler Server::Handler() {
  // Keeps the server alive while the handler exists, when it is owned by a shared_ptr.
  return [self = weak_from_this().lock(), raw = this](const Request& req, Response& w) {
    raw->serve(req, w);
  };
}

base::ZonedTime Server::localNow() const {
  auto t = now_->now();
  auto z = base::ZonedTime::in(t, now_->zone());
  if (!z) return base::ZonedTime::utc(t);
  return *z;
}

bool Server::requestAllowed(const Request& req) const {
  std::string port = std::to_string(req.localPort);
  auto host = req.header("Host");
  if (!host) return false;
  std::string h = asciiLower(trimSpace(*host));
  bool hostOk = h == "127.0.0.1:" + port || h == "localhost:" + port ||
                (req.localPort == 80 && (h == "127.0.0.1" || h == "localhost"));
  if (!hostOk) return false;
  if (req.method == "POST" || req.method == "PUT") {
    if (auto origin = req.header("Origin")) {
      std::string o = asciiLower(trimSpace(*origin));
      bool originOk = o == "http://127.0.0.1:" + port || o == "http://localhost:" + port ||
                      (req.localPort == 80 && (o == "http://127.0.0.1" || o == "http://localhost"));
      if (!originOk) return false;
    }
  }
  return true;
}

void Server::serve(const Request& req, Response& w) {
  // A page on another site must not reach the API through the child's browser: neither
  // by a rebound DNS name (Host) nor by a cross-site form or fetch (Origin).
  if (!requestAllowed(req)) {
    writeError(w, 403, "forbidden");
    return;
  }
  const std::string& m = req.method;
  const std::string& p = req.path;
  bool get = m == "GET" || m == "HEAD";
  if (get && p == "/") return staticFile(w, "index.html", "text/html; charset=utf-8");
  if (get && p == "/settings") return staticFile(w, "settings.html", "text/html; charset=utf-8");
  if (get && p == "/tokens.css") return staticFile(w, "tokens.css", "text/css; charset=utf-8");
  if (get && p == "/api/status") return status(req, w);
  if (get && p == "/api/events") return events(req, w);
  if (m == "POST" && p == "/api/unlock") return unlock(req, w);
  if (m == "POST" && p == "/api/lock") return lock(req, w);
  if (get && p == "/api/config") return getConfig(req, w);
  if (m == "PUT" && p == "/api/config") return putConfig(req, w);
  if (m == "POST" && p == "/api/pin") return setPin(req, w);
  if (m == "POST" && p == "/api/pair") return pair(req, w);
  writeError(w, 404, "not found");
}

void Server::staticFile(Response& w, std::string_view name, std::string_view content_type) {
  auto data = embeddedFile(name);
  if (!data) {
    writeError(w, 404, "not found");
    return;
  }
  w.status = 200;
  w.setHeader("Content-Type", std::string(content_type));
  w.setHeader("Cache-Control", "no-store");
  w.staticBody = *data;
}

void Server::status(const Request&, Response& w) {
  // Written in one pass: this is the answer polled most (menu-bar app, status page).
  auto cfg = store_->Get();
  base::ZonedTime now = localNow();
  std::string day = policy::DayName(now);
  auto timeOrNullOut = [&](JsonWriter& out, const std::optional<base::ZonedTime>& t) {
    if (t) {
      out.str(timeText(now.withPoint(t->point())));
    } else {
      out.null();
    }
  };

  std::vector<monitor::AppSnapshot> snapshot;
  if (mon_) snapshot = mon_->Snapshot(now);
  JsonWriter out(512 + 512 * snapshot.size());
  out.beginObject();
  out.key("machine_id").str(cfg->machine_id);
  out.key("machine_name").str(cfg->machine_name);
  out.key("now").str(timeText(now));
  out.key("apps").beginArray();
  for (const auto& s : snapshot) {
    static const std::vector<std::string> kNoWindows;
    bool enabled = true;
    std::int64_t limit = 0;
    const std::vector<std::string>* windows = &kNoWindows;
    if (auto it = s.app.days.find(day); it != s.app.days.end()) {
      enabled = it->second.enabled;
      limit = it->second.limit_seconds;
      windows = &it->second.windows;
    }
    auto writeWindows = [&] {
      out.beginArray();
      for (const auto& win : *windows) out.str(win);
      out.endArray();
    };
    const auto& v = s.state.verdict;
    out.beginObject();
    out.key("id").str(s.app.id);
    out.key("name").str(s.app.name);
    out.key("running").boolean(s.state.running);
    out.key("used_today").num(s.state.used_today);
    out.key("used_week").num(s.state.used_week);
    out.key("daily_seconds").num(limit);
    out.key("weekly_seconds").num(s.app.weekly_seconds);
    out.key("remaining").num(jsonRemaining(v.remaining));
    out.key("daily_remaining").num(jsonRemaining(v.daily_remaining));
    out.key("weekly_remaining").num(jsonRemaining(v.weekly_remaining));
    out.key("blocked").boolean(v.blocked);
    out.key("reason").str(v.reason);
    out.key("in_window").boolean(v.in_window);
    out.key("window_end");
    timeOrNullOut(out, v.window_end);
    out.key("today").beginObject();
    out.key("day").str(day);
    out.key("enabled").boolean(enabled);
    out.key("limit_seconds").num(limit);
    out.key("windows");
    writeWindows();
    out.endObject();
    out.key("today_windows");
    writeWindows();
    out.key("next_allowed");
    timeOrNullOut(out, s.next_allowed);
    out.endObject();
  }
  out.endArray();
  out.key("pin_set").boolean(!cfg->pin_hash.empty());
  SyncStatus sync = sync_ ? sync_->Status() : configuredSyncStatus(*cfg);
  out.key("sync").beginObject();
  out.key("managed").boolean(sync.managed);
  out.key("server_url").str(sync.server_url);
  out.key("child_name").str(sync.child_name);
  out.key("device_id").str(sync.device_id);
  out.key("policy_version").num(sync.policy_version);
  out.key("last_sync_at");
  timeOrNullOut(out, sync.last_sync_at);
  out.key("last_success_at");
  timeOrNullOut(out, sync.last_success_at);
  out.key("last_error").str(sync.last_error);
  out.key("online").boolean(sync.online);
  out.endObject();
  out.endObject();

  w.status = 200;
  w.setHeader("Content-Type", "application/json; charset=utf-8");
  w.setHeader("Cache-Control", "no-store");
  w.body = std::move(out.text());
  w.body += '\n';
}

void Server::events(const Request& req, Response& w) {
  std::int64_t limit = kDefaultEventLimit;
  if (auto raw = req.queryParam("limit"); raw && !raw->empty()) {
    auto n = parseInt(*raw);
    if (!n || *n <= 0) {
      writeError(w, 400, kLimitRule);
      return;
    }
    limit = std::min(*n, kMaxEventLimit);
  }
  auto list = ledger_->RecentEvents(req.ctx, limit);
  if (!list) {
    writeError(w, 500, list.error().message());
    return;
  }
  ordered_json arr = ordered_json::array();
  for (const auto& e : *list) {
    arr.push_back(ordered_json{
        {"id", e.id}, {"ts", e.ts}, {"app_id", e.app_id}, {"kind", e.kind}, {"detail", e.detail}});
  }
  writeJSON(w, 200, ordered_json{{"events", std::move(arr)}});
}

std::pair<int, std::string> Server::verifyPin(std::string_view pin) {
  std::lock_guard lk(pinMu_);
  auto now = now_->now();
  if (now < lockUntil_) return {429, std::string(kPinLocked)};
  auto cfg = store_->Get();
  if (cfg->pin_hash.empty()) return {403, std::string(kPinNotSet)};
  if (pin.empty()) return {401, std::string(kPinRequired)};
  if (!comparePin(cfg->pin_hash, pin)) {
    ++pinFails_;
    if (pinFails_ < kMaxPinFails) return {401, std::string(kPinWrong)};
    pinFails_ = 0;
    lockUntil_ = now + kPinLock;
    logger_->printf("api: PIN locked for %s after repeated failures", "1m0s");
    return {429, std::string(kPinLockedNow)};
  }
  pinFails_ = 0;
  return {0, {}};
}

base::Result<TokenResponse> Server::issueToken() {
  auto token = base::randomHex(*random_, 32);
  if (!token) return base::fail(token.error());
  auto now = now_->now();
  auto expiry = now + kSessionLife;
  {
    std::lock_guard lk(sessMu_);
    pruneSessions(now);
    sessions_[*token] = expiry;
  }
  return TokenResponse{*token, timeText(localNow().withPoint(expiry))};
}

void Server::pruneSessions(std::chrono::system_clock::time_point now) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second <= now) {
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

std::optional<std::string> Server::authorize(const Request& req) {
  auto h = req.header("Authorization");
  if (!h || !h->starts_with("Bearer ")) return std::nullopt;
  std::string token(trimSpace(h->substr(7)));
  if (token.empty()) return std::nullopt;
  if (!cliToken_.empty() && constantTimeEqual(cliToken_, token)) return token;
  auto now = now_->now();
  std::lock_guard lk(sessMu_);
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return std::nullopt;
  if (now < it->second) {
    it->second = now + kSessionLife;
    return token;
  }
  sessions_.erase(it);
  return std::nullopt;
}

void Server::writeLocked(Response& w) { writeError(w, 401, "locked"); }

void Server::writeManaged(Response& w, const config::Config& cfg) {
  writeJSON(w, 403,
            ordered_json{{"error", "managed"},
                         {"child_name", cfg.sync.child_name},
                         {"server_url", cfg.sync.server_url}});
}

void Server::unlock(const Request& req, Response& w) {
  std::string pin;
  if (auto st = decodeJSON(w, req,
                           [&](const ordered_json& j) {
                             return decodeStrings(j, {{"pin", &pin}});
                           });
      !st) {
    writeError(w, 400, std::string(kBodyErrorPrefix) + st.error().message());
    return;
  }
  if (auto [code, message] = verifyPin(pin); code != 0) {
    writeError(w, code, message);
    return;
  }
  writeNewToken(w);
}

void Server::writeNewToken(Response& w) {
  auto tok = issueToken();
  if (!tok) {
    writeError(w, 500, tok.error().message());
    return;
  }
  writeJSON(w, 200, ordered_json{{"token", tok->token}, {"expires_at", tok->expires_at}});
}

void Server::lock(const Request& req, Response& w) {
  auto token = authorize(req);
  if (!token) {
    writeLocked(w);
    return;
  }
  {
    std::lock_guard lk(sessMu_);
    sessions_.erase(*token);
  }
  writeJSON(w, 200, ordered_json{{"ok", true}});
}

void Server::setPin(const Request& req, Response& w) {
  std::string current, next;
  if (auto st =
          decodeJSON(w, req,
                     [&](const ordered_json& j) {
                       return decodeStrings(j, {{"current_pin", &current}, {"new_pin", &next}});
                     });
      !st) {
    writeError(w, 400, std::string(kBodyErrorPrefix) + st.error().message());
    return;
  }
  if (!config::ValidPin(next)) {
    writeError(w, 400, kPinRule);
    return;
  }
  bool had = !store_->Get()->pin_hash.empty();
  if (had) {
    if (!authorize(req)) {
      writeLocked(w);
      return;
    }
    if (auto [code, message] = verifyPin(current); code != 0) {
      writeError(w, code, message);
      return;
    }
  }
  auto hash = hashPin(next, *random_);
  if (!hash) {
    writeError(w, 500, hash.error().message());
    return;
  }
  if (auto st = store_->Update([&](config::Config& c) { c.pin_hash = *hash; }); !st) {
    writeError(w, 500, st.error().message());
    return;
  }
  logger_->print("api: PIN updated");
  if (had) {
    writeJSON(w, 200, ordered_json{{"ok", true}});
    return;
  }
  writeNewToken(w);
}

void Server::getConfig(const Request& req, Response& w) {
  if (!authorize(req)) {
    writeLocked(w);
    return;
  }
  auto cfg = store_->Get();
  ordered_json out;
  try {
    ordered_json j = config::toJson(*cfg);
    j.erase("pin_hash");
    if (auto it = j.find("sync"); it != j.end() && it->is_object()) {
      it->erase("device_token");
      *it = sortedKeys(*it);
    }
    out = sortedKeys(j);
  } catch (const std::exception& e) {
    writeError(w, 500, e.what());
    return;
  }
  writeJSON(w, 200, out);
}

void Server::putConfig(const Request& req, Response& w) {
  if (!authorize(req)) {
    writeLocked(w);
    return;
  }
  if (auto cur = store_->Get(); cur->Managed()) {
    writeManaged(w, *cur);
    return;
  }
  config::Config next;
  if (auto st = decodeJSON(w, req,
                           [&](const ordered_json& j) -> base::Status {
                             config::DecodeOptions opts;
                             opts.refuse_unknown_keys = true;
                             auto cfg = config::fromJson(j, opts);
                             if (!cfg) return base::fail(cfg.error());
                             next = std::move(*cfg);
                             return base::ok();
                           });
      !st) {
    writeError(w, 400, std::string(kBodyErrorPrefix) + st.error().message());
    return;
  }
  // Only the rules come from the body; identity, PIN, pairing and the web filter stay.
  auto stored = store_->Get();
  next.port = stored->port;
  next.pin_hash = stored->pin_hash;
  next.machine_id = stored->machine_id;
  next.sync = stored->sync;
  next.web = stored->web;
  std::size_t count = next.apps.size();
  if (auto st = store_->Replace(std::move(next)); !st) {
    writeError(w, 400, st.error().message());
    return;
  }
  logger_->printf("api: config updated (%d apps)", count);
  writeJSON(w, 200, ordered_json{{"ok", true}});
}

void Server::pair(const Request& req, Response& w) {
  if (!authorize(req)) {
    writeLocked(w);
    return;
  }
  if (!sync_) {
    writeError(w, 501, "sync client not available");
    return;
  }
  std::string code, server_url;
  if (auto st =
          decodeJSON(w, req,
                     [&](const ordered_json& j) {
                       return decodeStrings(j, {{"code", &code}, {"server_url", &server_url}});
                     });
      !st) {
    writeError(w, 400, std::string(kBodyErrorPrefix) + st.error().message());
    return;
  }
  if (auto st = sync_->Pair(req.ctx, server_url, code); !st) {
    const base::Error& err = st.error();
    if (base::hasCode(err, "invalid_code")) {
      writeError(w, 400, "invalid_code");
    } else if (base::hasCode(err, "already_paired")) {
      writeManaged(w, *store_->Get());
    } else if (sync_->IsNetError(err)) {
      writeError(w, 502, "network: " + err.message());
    } else {
      writeError(w, 400, err.message());
    }
    return;
  }
  logger_->print("api: device paired");
  writeJSON(w, 200, ordered_json{{"ok", true}, {"sync", syncJson(localNow(), sync_->Status())}});
}

}  // namespace hearthold::api
