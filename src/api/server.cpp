#include "api/server.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <utility>

#include "api/web_assets.h"
#include "base/format.h"
#include "config/json.h"
#include "json/reader.h"
#include "json/writer.h"
#include "pin/pin.h"

namespace hearthold::api {

using json::Value;
using wire::SyncStatus;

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

// Fills string fields of a small request record. Keys match without regard to letter
// case; a key no field declares is refused; null leaves a field as it is.
base::Status decodeStrings(
    const Value& j, std::initializer_list<std::pair<std::string_view, std::string*>> fields) {
  if (j.isNull()) return base::ok();
  if (!j.isObject()) {
    return base::fail(
        base::format("json: cannot unmarshal %s into a request object", json::typeName(j)));
  }
  for (const auto& [key, value] : j.asObject()) {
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
    if (value.isNull()) continue;
    if (!value.isString()) {
      return base::fail(base::format("json: cannot unmarshal %s into field %q of type string",
                                     json::typeName(value), key));
    }
    *target = value.asString();
  }
  return base::ok();
}

}  // namespace

std::string timeText(const base::ZonedTime& t) { return t.rfc3339(); }

namespace {

std::optional<std::string> timeOrNull(const base::ZonedTime& zone_of,
                                      const std::optional<base::ZonedTime>& t) {
  if (!t) return std::nullopt;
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

// The same object with its keys in byte order, as a map of raw values is written.
Value sortedKeys(Value obj) {
  auto& members = obj.asObject();
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return obj;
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

void writeJSON(Response& w, int status_code, const Value& value) {
  writeJSONText(w, status_code, json::compact(value));
}

void writeJSONText(Response& w, int status_code, std::string body) {
  w.setHeader("Content-Type", "application/json; charset=utf-8");
  w.setHeader("Cache-Control", "no-store");
  w.status = status_code;
  w.staticBody.reset();
  w.body = std::move(body);
  w.body += '\n';
}

void writeError(Response& w, int status_code, std::string_view message) {
  writeJSON(w, status_code, json::Object{{"error", message}});
}

std::int64_t jsonRemaining(std::int64_t seconds) {
  return seconds == policy::kUnlimited ? -1 : seconds;
}

base::Status decodeJSON(Response& w, const Request& req,
                        const std::function<base::Status(const Value&)>& into) {
  if (req.bodyTooLarge) {
    w.closeConnection = true;
    return base::fail("http: request body too large");
  }
  std::string_view body = req.body;
  std::size_t start = 0;
  while (start < body.size() && isSpace(body[start])) ++start;
  if (start == body.size()) return base::fail("EOF");
  std::size_t end = firstValueEnd(body, start);
  auto doc = json::parseText(body.substr(start, end - start));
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
                                    std::shared_ptr<wire::SyncService> sync, base::Logger& logger,
                                    Options options) {
  return std::make_shared<Server>(std::move(store), std::move(ledger), std::move(mon),
                                  std::move(sync), logger, std::move(options));
}

Server::Server(std::shared_ptr<config::Store> store, std::shared_ptr<ledger::Ledger> ledger,
               std::shared_ptr<SnapshotSource> mon, std::shared_ptr<wire::SyncService> sync,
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
  auto cfg = store_->Get();
  base::ZonedTime now = localNow();
  std::string day = policy::DayName(now);

  std::vector<monitor::AppSnapshot> snapshot;
  if (mon_) snapshot = mon_->Snapshot(now);
  wire::StatusResponse body;
  body.machine_id = cfg->machine_id;
  body.machine_name = cfg->machine_name;
  body.now = timeText(now);
  body.apps.reserve(snapshot.size());
  for (const auto& s : snapshot) {
    wire::AppStatus& a = body.apps.emplace_back();
    a.today.day = day;
    if (auto it = s.app.days.find(day); it != s.app.days.end()) {
      a.today.enabled = it->second.enabled;
      a.today.limit_seconds = it->second.limit_seconds;
      a.today.windows = it->second.windows;
    }
    const auto& v = s.state.verdict;
    a.id = s.app.id;
    a.name = s.app.name;
    a.running = s.state.running;
    a.used_today = s.state.used_today;
    a.used_week = s.state.used_week;
    a.daily_seconds = a.today.limit_seconds;
    a.weekly_seconds = s.app.weekly_seconds;
    a.remaining = jsonRemaining(v.remaining);
    a.daily_remaining = jsonRemaining(v.daily_remaining);
    a.weekly_remaining = jsonRemaining(v.weekly_remaining);
    a.blocked = v.blocked;
    a.reason = v.reason;
    a.in_window = v.in_window;
    a.window_end = timeOrNull(now, v.window_end);
    a.today_windows = a.today.windows;
    a.next_allowed = timeOrNull(now, s.next_allowed);
  }
  body.pin_set = !cfg->pin_hash.empty();
  body.sync = sync_ ? sync_->Status() : configuredSyncStatus(*cfg);
  writeJSONText(w, 200, wire::encode(body));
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
  json::Array arr;
  arr.reserve(list->size());
  for (const auto& e : *list) {
    arr.emplace_back(json::Object{
        {"id", e.id}, {"ts", e.ts}, {"app_id", e.app_id}, {"kind", e.kind}, {"detail", e.detail}});
  }
  writeJSON(w, 200, json::Object{{"events", std::move(arr)}});
}

std::pair<int, std::string> Server::verifyPin(std::string_view pin) {
  std::lock_guard lk(pinMu_);
  auto now = now_->now();
  if (now < lockUntil_) return {429, std::string(kPinLocked)};
  auto cfg = store_->Get();
  if (cfg->pin_hash.empty()) return {403, std::string(kPinNotSet)};
  if (pin.empty()) return {401, std::string(kPinRequired)};
  if (!hearthold::pin::comparePin(cfg->pin_hash, pin)) {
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

base::Result<wire::TokenResponse> Server::issueToken() {
  auto token = base::randomHex(*random_, 32);
  if (!token) return base::fail(token.error());
  auto now = now_->now();
  auto expiry = now + kSessionLife;
  {
    std::lock_guard lk(sessMu_);
    pruneSessions(now);
    sessions_[*token] = expiry;
  }
  return wire::TokenResponse{*token, timeText(localNow().withPoint(expiry))};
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
  if (!cliToken_.empty() && pin::constantTimeEqual(cliToken_, token)) return token;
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
            json::Object{{"error", "managed"},
                         {"child_name", cfg.sync.child_name},
                         {"server_url", cfg.sync.server_url}});
}

void Server::unlock(const Request& req, Response& w) {
  std::string pin;
  if (auto st = decodeJSON(w, req,
                           [&](const Value& j) {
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
  writeJSONText(w, 200, wire::encode(*tok));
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
  writeJSON(w, 200, json::Object{{"ok", true}});
}

void Server::setPin(const Request& req, Response& w) {
  std::string current, next;
  if (auto st =
          decodeJSON(w, req,
                     [&](const Value& j) {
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
  auto hash = pin::hashPin(next, *random_);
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
    writeJSON(w, 200, json::Object{{"ok", true}});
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
  Value j = config::toJson(*cfg);
  j.erase("pin_hash");
  if (Value* sync = j.find("sync")) {
    sync->erase("device_token");
    *sync = sortedKeys(std::move(*sync));
  }
  writeJSON(w, 200, sortedKeys(std::move(j)));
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
                           [&](const Value& j) -> base::Status {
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
  writeJSON(w, 200, json::Object{{"ok", true}});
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
                     [&](const Value& j) {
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
  json::Writer out;
  out.beginObject().key("ok").boolean(true).key("sync");
  wire::write(out, sync_->Status());
  out.endObject();
  writeJSONText(w, 200, std::move(out.text()));
}

}  // namespace hearthold::api
