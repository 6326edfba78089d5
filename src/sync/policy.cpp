#include "base/format.h"
#include "sync/client.h"

namespace hearthold::sync {

base::Status Client::applyPolicy(const Envelope& envelope, const Payload& payload,
                                 const std::function<void(config::Config&)>& extra) {
  Adopted adopted = Adopt(payload);
  const std::size_t had_apps = store_.Get()->apps.size();
  const bool web_on = payload.web && payload.web->enabled;
  const std::vector<std::string> blocked =
      payload.web ? payload.web->blocked_domains : std::vector<std::string>{};

  auto st = store_.Update([&](config::Config& cfg) {
    cfg.apps = adopted.apps;
    cfg.week_start = adopted.week_start;
    cfg.web.enabled = web_on;
    cfg.web.blocked_domains = blocked;
    if (extra) extra(cfg);
    cfg.Normalize();
  });
  if (!st) return base::fail(base::errorf("%w: %v", fixedError(kPolicyRejected), st.error()));

  TimePoint now = now_.now();
  if (auto w =
          writeCache(payload.version, envelope.payload, envelope.signature, local(now).rfc3339());
      !w) {
    logger_.printf("sync: policy cache write: %v", w.error());
  }
  {
    std::lock_guard lock(mu_);
    policyVersion_ = payload.version;
    forceResync_ = false;
  }
  event("policy_applied", "",
        base::format("version=%d apps=%d web=%t blocked=%d", payload.version, adopted.apps.size(),
                     web_on, blocked.size()));
  if (adopted.apps.empty() && had_apps > 0) {
    event("policy_empty", "", base::format("version=%d", payload.version));
    logger_.printf("sync: policy v%d has no apps — device is unmonitored", payload.version);
  }
  return base::ok();
}

void Client::acceptPolicy(const config::Config& cfg, const Envelope& envelope) {
  auto key = ParsePublicKey(cfg.sync.server_public_key);
  if (!key) {
    event("policy_rejected", "", key.error().message());
    return;
  }
  auto payload = parsePayload(envelope, *key);
  if (!payload) {
    const base::Error& err = payload.error();
    if (base::hasCode(err, kPolicyBadSignature)) {
      event("policy_bad_signature", "", base::format("version=%d", envelope.version));
    } else {
      event("policy_rejected", "", err.message());
    }
    logger_.printf("sync: policy v%d refused: %v", envelope.version, err);
    return;
  }
  if (auto st = applyPolicy(envelope, *payload); !st) {
    event("policy_rejected", "", st.error().message());
    logger_.printf("sync: policy v%d refused: %v", envelope.version, st.error());
  }
}

void Client::restore() {
  auto cfg = store_.Get();
  if (auto cached = readCache()) {
    if (auto key = ParsePublicKey(cfg->sync.server_public_key)) {
      auto payload =
          parsePayload(Envelope{cached->version, cached->payload, cached->signature}, *key);
      if (payload) {
        std::lock_guard lock(mu_);
        policyVersion_ = payload->version;
      } else {
        logger_.printf("sync: cached policy refused (%v), will re-fetch", payload.error());
      }
    }
  }
  std::int64_t last = 0;
  if (auto state = readState()) {
    last = *state;
  } else if (auto max = ledger_.MaxEventID()) {
    last = *max;
  }
  std::lock_guard lock(mu_);
  lastEventID_ = last;
}

}  // namespace hearthold::sync
