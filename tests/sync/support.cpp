#include "sync/support.h"

#include "base/files.h"
#include "base/format.h"
#include "config/json.h"

namespace hearthold::testing {

base::WakeReason SteppedTime::waitFor(const std::stop_token& stop,
                                      std::chrono::steady_clock::duration d,
                                      const std::function<bool()>& ready) {
  std::unique_lock lock(mu_);
  waits_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
  if (stop.stop_requested()) return base::WakeReason::Stopped;
  if (ready && ready()) return base::WakeReason::Ready;
  if (auto_advance) {
    if (stop_after >= 0 && static_cast<int>(waits_.size()) > stop_after) {
      return base::WakeReason::Stopped;
    }
    mono_ += d;
    return base::WakeReason::Elapsed;
  }
  const auto end = mono_ + d;
  ++waiting_;
  cv_.notify_all();
  bool woke = cv_.wait(lock, stop, [&] { return mono_ >= end || (ready && ready()); });
  --waiting_;
  if (stop.stop_requested()) return base::WakeReason::Stopped;
  if (mono_ >= end) return base::WakeReason::Elapsed;
  return woke ? base::WakeReason::Ready : base::WakeReason::Elapsed;
}

void SteppedTime::notify() {
  { std::lock_guard lock(mu_); }
  cv_.notify_all();
}

void SteppedTime::advance(std::chrono::steady_clock::duration d) {
  {
    std::lock_guard lock(mu_);
    mono_ += d;
  }
  cv_.notify_all();
}

void SteppedTime::awaitWaiters(int n) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return waiting_ >= n; });
}

base::Result<net::HttpResponse> ScriptedHttp::Do(const base::Context& ctx,
                                                 const net::HttpRequest& request) {
  Handler h;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    h = handler_;
  }
  if (ctx.cancelled()) return base::fail(base::Error("context canceled", "canceled"));
  if (!h) return base::fail(base::Error("connection refused"));
  return h(request);
}

void ScriptedHttp::handle(Handler h) {
  std::lock_guard lock(mu_);
  handler_ = std::move(h);
}

std::vector<net::HttpRequest> ScriptedHttp::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void ScriptedHttp::clear() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

net::HttpResponse jsonResponse(int status, std::string body) {
  net::HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Signer::Signer(char seed) { key = *crypto::ed25519FromSeed(std::string(32, seed)); }

std::string Signer::publicKeyText() const {
  return crypto::base64Encode(crypto::ed25519SPKI(key.public_key));
}

wire::Envelope Signer::sign(std::int64_t version, const std::string& payload) const {
  return {version, payload, crypto::base64Encode(crypto::ed25519Sign(key, payload))};
}

std::string payloadJson(std::int64_t version, const std::string& apps, const std::string& web,
                        std::int64_t schema) {
  return base::format(
      R"({"schema":%d,"child_id":"c1","version":%d,"issued_at":"2026-12-16T00:00:00Z",)"
      R"("week_start":"mon","timezone":"Asia/Seoul","apps":%s,"web":%s})",
      schema, version, apps, web);
}

std::string appJson(const std::string& id, const std::string& prefix, std::int64_t limit,
                    const std::string& windows) {
  std::string days;
  for (auto d : config::kDayKeys) {
    if (!days.empty()) days += ",";
    days +=
        base::format(R"("%s":{"enabled":true,"limit_seconds":%d,"windows":%s})", d, limit, windows);
  }
  return base::format(
      R"({"id":"%s","name":"%s","match":{"macos":{"path_prefix":"%s"}},"weekly_seconds":0,)"
      R"("days":{%s}})",
      id, id, prefix, days);
}

SyncRig::SyncRig(bool paired, sync::Options opts)
    : time(std::chrono::sys_days(std::chrono::year{2026} / 12 / 16) + std::chrono::hours(3)) {
  config::Config c = config::Default();
  c.machine_id = "M-1";
  c.machine_name = "kid-mac";
  c.apps.clear();
  c.Normalize();
  if (paired) {
    c.sync.backend = "cloud";
    c.sync.server_url = kServer;
    c.sync.device_id = "dev-1";
    c.sync.device_token = kToken;
    c.sync.server_public_key = signer.publicKeyText();
    c.sync.child_name = "민지";
  } else {
    c.sync.server_url = kServer;
  }
  const std::string path = dir.file("config.json");
  if (auto st = config::Save(c, path); !st) std::abort();
  store = std::make_unique<config::Store>(path, c);
  ledger = std::move(*ledger::Ledger::Open(dir.file("ledger.db"), time));
  makeClient(std::move(opts));
}

void SyncRig::makeClient(sync::Options opts) {
  client.reset();
  policies = std::make_unique<sync::PolicyStore>(dir.path());
  if (opts.AppVersion.empty()) opts.AppVersion = "0.3.14";
  client =
      sync::Client::New(*store, *ledger, *policies, log.logger(),
                        http_override ? *http_override : http, time, mono, time, std::move(opts));
}

std::vector<ledger::Event> SyncRig::events() { return *ledger->EventsAfter(0, 100000); }

std::vector<std::string> SyncRig::eventKinds() {
  std::vector<std::string> out;
  for (const auto& e : events()) out.push_back(e.kind);
  return out;
}

std::string SyncRig::configBytes() const { return *base::readFile(store->Path()); }

}  // namespace hearthold::testing
