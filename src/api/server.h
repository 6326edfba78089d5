#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/body.h"
#include "api/http.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "base/random.h"
#include "base/zoned_time.h"
#include "config/config.h"
#include "config/store.h"
#include "crypto/crypto.h"
#include "feeds/snapshot.h"
#include "json/value.h"
#include "ledger/ledger.h"
#include "policy/policy.h"
#include "wire/status.h"
#include "wire/sync_service.h"
#include "wire/token.h"

namespace hearthold::api {

// The daemon's local HTTP API: pages, status, events, PIN and sessions, configuration
// and pairing. One per daemon; every method is safe from any number of request threads.
// The PIN failure state and the sessions live in memory only.
class Server : public std::enable_shared_from_this<Server> {
 public:
  // Both required: the wiring lends its own.
  struct Options {
    // The clock read for "now" (its zone is the daemon's local zone).
    std::shared_ptr<const base::WallClock> clock;
    // Session tokens and PIN salts.
    std::shared_ptr<base::RandomSource> random;
    // The daemon's identity key, with which GET /api/identity proves to a client that it
    // talks to the root daemon; without one that route answers 404.
    std::optional<crypto::Ed25519KeyPair> identity_key;
  };

  // `sync` may be null (no sync client: POST /api/pair answers 501, the status shows the
  // configured sync fields only). `logger` must outlive the server.
  static std::shared_ptr<Server> New(std::shared_ptr<config::Store> store,
                                     std::shared_ptr<ledger::Ledger> ledger,
                                     std::shared_ptr<feeds::SnapshotSource> mon,
                                     std::shared_ptr<wire::SyncService> sync, base::Logger& logger,
                                     Options options);

  Server(std::shared_ptr<config::Store> store, std::shared_ptr<ledger::Ledger> ledger,
         std::shared_ptr<feeds::SnapshotSource> mon, std::shared_ptr<wire::SyncService> sync,
         base::Logger& logger, Options options);

  // The credential of the local command-line tools; call once before serving. Empty
  // means none (only sessions authorise).
  void SetCLIToken(std::string token);

  // The request handler with the route table. The handler keeps this Server alive.
  HttpHandler Handler();

  // A new session without a PIN, for tests of session expiry.
  [[nodiscard]] base::Result<wire::TokenResponse> issueTokenForTest() { return issueToken(); }

 private:
  // (status code, message): status 0 means the PIN is right.
  std::pair<int, std::string> verifyPin(std::string_view pin);
  // The same check for a root caller: no lock applies and nothing is counted; the right
  // PIN clears the failure state.
  std::pair<int, std::string> verifyPinAsRoot(std::string_view pin);
  bool isCLIToken(std::string_view token) const;
  [[nodiscard]] base::Result<wire::TokenResponse> issueToken();
  // The presented token when the request carries the CLI token or a live session.
  std::optional<std::string> authorize(const Request& req);
  void serve(const Request& req, Response& w);
  bool requestAllowed(const Request& req) const;
  void staticFile(Response& w, std::string_view name, std::string_view content_type);
  void status(const Request& req, Response& w);
  void events(const Request& req, Response& w);
  void identity(const Request& req, Response& w);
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
  std::shared_ptr<feeds::SnapshotSource> mon_;
  std::shared_ptr<wire::SyncService> sync_;
  base::Logger* logger_;
  std::shared_ptr<const base::WallClock> now_;
  std::shared_ptr<base::RandomSource> random_;
  std::optional<crypto::Ed25519KeyPair> identityKey_;
  std::string cliToken_;

  std::mutex pinMu_;
  std::int64_t pinFails_ = 0;
  // Rounds of five failures since the last right PIN; each doubles the lock.
  std::int64_t pinRounds_ = 0;
  std::chrono::system_clock::time_point lockUntil_{};

  std::mutex sessMu_;
  std::map<std::string, std::chrono::system_clock::time_point> sessions_;
};

}  // namespace hearthold::api
