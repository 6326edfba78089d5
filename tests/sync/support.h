#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/sleeper.h"
#include "config/store.h"
#include "crypto/crypto.h"
#include "fakes/fakes.h"
#include "ledger/ledger.h"
#include "net/http_client.h"
#include "sync/client.h"
#include "sync/policy_store.h"

namespace hearthold::testing {

// Wall clock, monotonic clock and sleeper on one fake time line. In auto mode every wait
// jumps the time forward to its end at once (loops are stepped in one thread and the
// waits recorded); otherwise waiters block until advance() reaches their end.
class SteppedTime : public base::WallClock, public base::Sleeper {
 public:
  explicit SteppedTime(std::chrono::system_clock::time_point wall, std::string zone = "Asia/Seoul")
      : wall_(wall), zone_(std::move(zone)) {}

  std::chrono::system_clock::time_point now() const override {
    std::lock_guard lock(mu_);
    return wall_ + (mono_ - kMonoStart);
  }
  std::string zone() const override { return zone_; }
  std::chrono::steady_clock::time_point monoNow() const {
    std::lock_guard lock(mu_);
    return mono_;
  }

  base::WakeReason waitFor(const std::stop_token& stop, std::chrono::steady_clock::duration d,
                           const std::function<bool()>& ready = {}) override;
  void notify() override;

  void advance(std::chrono::steady_clock::duration d);
  // Blocks until `n` waits are in progress (threaded tests).
  void awaitWaiters(int n);

  bool auto_advance = false;
  // In auto mode: after this many waits, the next wait reports Stopped.
  int stop_after = -1;
  std::vector<std::chrono::seconds> waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  static constexpr std::chrono::steady_clock::time_point kMonoStart{std::chrono::hours(1000)};
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point mono_ = kMonoStart;
  std::string zone_;
  int waiting_ = 0;
  std::vector<std::chrono::seconds> waits_;
};

// The monotonic face of a SteppedTime (the two clock interfaces share the name now()).
class MonoOf : public base::MonotonicClock {
 public:
  explicit MonoOf(SteppedTime& t) : t_(t) {}
  std::chrono::steady_clock::time_point now() const override { return t_.monoNow(); }

 private:
  SteppedTime& t_;
};

// An HTTP client answered by a handler; every request is kept.
class ScriptedHttp : public net::HttpClient {
 public:
  using Handler = std::function<base::Result<net::HttpResponse>(const net::HttpRequest&)>;
  base::Result<net::HttpResponse> Do(const base::Context& ctx,
                                     const net::HttpRequest& request) override;
  void handle(Handler h);
  std::vector<net::HttpRequest> requests() const;
  void clear();

 private:
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<net::HttpRequest> requests_;
};

net::HttpResponse jsonResponse(int status, std::string body);

// The parent service's signing key for tests.
class Signer {
 public:
  explicit Signer(char seed = '\x07');
  std::string publicKeyText() const;  // base64 DER SubjectPublicKeyInfo
  wire::Envelope sign(std::int64_t version, const std::string& payload) const;
  crypto::Ed25519KeyPair key;
};

// A payload document with `apps` (JSON list text) and `web` (JSON value text).
std::string payloadJson(std::int64_t version, const std::string& apps = "[]",
                        const std::string& web = "null", std::int64_t schema = 1);
// One payload app limited on every day to `limit` seconds.
std::string appJson(const std::string& id, const std::string& prefix, std::int64_t limit = 3600,
                    const std::string& windows = "[]");

// A data directory with a real Store and Ledger, a fake time line and a client on them.
// makeClient starts the client afresh as a restart would, with a new policy store on the
// same files.
struct SyncRig {
  explicit SyncRig(bool paired = true, sync::Options opts = {});
  void makeClient(sync::Options opts = {});
  config::Config cfg() const { return *store->Get(); }
  std::vector<std::string> eventKinds();
  std::vector<ledger::Event> events();
  std::string configBytes() const;

  TempDir dir;
  Signer signer;
  SteppedTime time;
  MonoOf mono{time};
  ScriptedHttp http;
  net::HttpClient* http_override = nullptr;  // a real client instead of the script
  LogCapture log;
  std::unique_ptr<config::Store> store;
  std::unique_ptr<ledger::Ledger> ledger;
  std::unique_ptr<sync::PolicyStore> policies;
  std::unique_ptr<sync::Client> client;
};

inline constexpr char kServer[] = "http://127.0.0.1:9";
inline constexpr char kToken[] = "device-token-secret";

}  // namespace hearthold::testing
