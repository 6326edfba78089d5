#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "base/random.h"
#include "base/zoned_time.h"
#include "config/config.h"
#include "config/store.h"
#include "json/value.h"
#include "ledger/ledger.h"
#include "monitor/state.h"
#include "policy/policy.h"
#include "wire/status.h"
#include "wire/sync_service.h"
#include "wire/token.h"

namespace hearthold::api {

// The monitor as the API reads it. Implementations are called from request threads.
class SnapshotSource {
 public:
  virtual ~SnapshotSource() = default;
  // One entry per configured application, in configuration order.
  virtual std::vector<monitor::AppSnapshot> Snapshot(const base::ZonedTime& now) = 0;
};

// Any object with `Snapshot(now)` giving the monitor's snapshots (the daemon's Monitor):
//   std::make_shared<api::SnapshotsOf<monitor::Monitor>>(monitor)
template <class M>
class SnapshotsOf final : public SnapshotSource {
 public:
  explicit SnapshotsOf(std::shared_ptr<M> m) : m_(std::move(m)) {}
  std::vector<monitor::AppSnapshot> Snapshot(const base::ZonedTime& now) override {
    return m_->Snapshot(now);
  }

 private:
  std::shared_ptr<M> m_;
};

// The daemon's local HTTP API: pages, status, events, PIN and sessions, configuration
// and pairing. One per daemon; every method is safe from any number of request threads.
// The PIN failure state and the sessions live in memory only.
class Server : public std::enable_shared_from_this<Server> {
 public:
  struct Options {
    // The clock read for "now" (its zone is the daemon's local zone); the system clock
    // when null.
    std::shared_ptr<const base::WallClock> clock;
    // Session tokens and PIN salts; the operating system's generator when null.
    std::shared_ptr<base::RandomSource> random;
  };

  // `sync` may be null (no sync client: POST /api/pair answers 501, the status shows the
  // configured sync fields only). `logger` must outlive the server.
  static std::shared_ptr<Server> New(std::shared_ptr<config::Store> store,
                                     std::shared_ptr<ledger::Ledger> ledger,
                                     std::shared_ptr<SnapshotSource> mon,
                                     std::shared_ptr<wire::SyncService> sync, base::Logger& logger,
                                     Options options = {});

  Server(std::shared_ptr<config::Store> store, std::shared_ptr<ledger::Ledger> ledger,
         std::shared_ptr<SnapshotSource> mon, std::shared_ptr<wire::SyncService> sync,
         base::Logger& logger, Options options);

  // The credential of the local command-line tools; call once before serving. Empty
  // means none (only sessions authorise).
  void SetCLIToken(std::string token);

  // The request handler with the route table. The handler keeps this Server alive.
  HttpHandler Handler();

  // Exposed for tests and the daemon's own checks.
  // (status code, message): status 0 means the PIN is right.
  std::pair<int, std::string> verifyPin(std::string_view pin);
  [[nodiscard]] base::Result<wire::TokenResponse> issueToken();
  // The presented token when the request carries the CLI token or a live session.
  std::optional<std::string> authorize(const Request& req);

 private:
  void serve(const Request& req, Response& w);
  bool requestAllowed(const Request& req) const;
  void staticFile(Response& w, std::string_view name, std::string_view content_type);
  void status(const Request& req, Response& w);
  void events(const Request& req, Response& w);
  void unlock(const Request& req, Response& w);
  void lock(const Request& req, Response& w);
  void setPin(const Request& req, Response& w);
  void getConfig(const Request& req, Response& w);
  void putConfig(const Request& req, Response& w);
  void pair(const Request& req, Response& w);
  void writeManaged(Response& w, const config::Config& cfg);
  void writeLocked(Response& w);
  // A fresh session as the 200 answer {"token", "expires_at"}, or 500 when none can be made.
  void writeNewToken(Response& w);
  // Deletes sessions whose expiry is not after now; the caller holds sessMu_.
  void pruneSessions(std::chrono::system_clock::time_point now);
  base::ZonedTime localNow() const;

  std::shared_ptr<config::Store> store_;
  std::shared_ptr<ledger::Ledger> ledger_;
  std::shared_ptr<SnapshotSource> mon_;
  std::shared_ptr<wire::SyncService> sync_;
  base::Logger* logger_;
  std::shared_ptr<const base::WallClock> now_;
  std::shared_ptr<base::RandomSource> random_;
  std::string cliToken_;

  std::mutex pinMu_;
  std::int64_t pinFails_ = 0;
  std::chrono::system_clock::time_point lockUntil_{};

  std::mutex sessMu_;
  std::map<std::string, std::chrono::system_clock::time_point> sessions_;
};

// Sets Content-Type "application/json; charset=utf-8" and Cache-Control "no-store", the
// status, and the compact JSON of `value` followed by a line feed (<, >, & and the line
// separators U+2028/U+2029 escaped, invalid UTF-8 replaced).
void writeJSON(Response& w, int status_code, const json::Value& value);
// The same with a body that is already compact JSON text.
void writeJSONText(Response& w, int status_code, std::string body);
// writeJSON of {"error": message}.
void writeError(Response& w, int status_code, std::string_view message);
// The API's time form: RFC 3339 to the second with the numeric offset of `t`'s zone,
// "Z" for a zero offset ("2026-03-02T16:00:00+09:00", "2026-03-02T07:00:00Z").
std::string timeText(const base::ZonedTime& t);
// -1 for the verdict's "no limit" value, otherwise `seconds`.
std::int64_t jsonRemaining(std::int64_t seconds);

// Reads the request body as exactly one JSON value (at most 1 MiB) and hands it to
// `into`, which fills the target and refuses keys the target does not declare. Errors:
// the body too large, "EOF" for an empty body, the parser's syntax error, the error of
// `into`, and "trailing data" when another value follows. A body that was too large also
// marks the answer to close the connection.
[[nodiscard]] base::Status decodeJSON(Response& w, const Request& req,
                                      const std::function<base::Status(const json::Value&)>& into);

}  // namespace hearthold::api
