#include "api/body.h"
#include "api/server.h"
#include "base/format.h"
#include "base/text.h"
#include "pin/pin.h"

// The parent PIN, its lockout and the sessions it buys.
namespace hearthold::api {

namespace {

constexpr auto kSessionLife = std::chrono::minutes(10);
constexpr auto kFirstPinLock = std::chrono::seconds(60);
constexpr auto kLongestPinLock = std::chrono::hours(24);
constexpr int kMaxPinFails = 5;

constexpr std::string_view kPinLocked = "PIN 입력이 잠겼습니다. 잠시 후 다시 시도하세요";
constexpr std::string_view kPinNotSet = "PIN을 먼저 설정하세요";
constexpr std::string_view kPinRequired = "PIN이 필요합니다";
constexpr std::string_view kPinWrong = "PIN이 올바르지 않습니다";
constexpr std::string_view kPinLockedNow = "PIN 오류가 반복되어 60초 동안 잠깁니다";
constexpr std::string_view kPinRule = "PIN은 4~12자리 숫자여야 합니다";

// The lock after the given round of five failures: 60 s, then doubling up to a day. A
// guesser who never knows the PIN meets the day-long lock from the twelfth round on.
std::chrono::seconds lockFor(std::int64_t round) {
  auto lock = std::chrono::seconds(kFirstPinLock);
  for (std::int64_t r = 1; r < round && lock < kLongestPinLock; ++r) lock *= 2;
  return std::min<std::chrono::seconds>(lock, kLongestPinLock);
}

// Whole minutes as the log writes durations (1m0s, 1h4m0s).
std::string logDuration(std::chrono::seconds d) {
  auto h = d.count() / 3600, m = d.count() / 60 % 60, s = d.count() % 60;
  if (h > 0) return base::format("%dh%dm%ds", h, m, s);
  return base::format("%dm%ds", m, s);
}

std::string lockedNowText(std::chrono::seconds d) {
  if (d <= kFirstPinLock) return std::string(kPinLockedNow);
  auto h = d.count() / 3600, m = d.count() / 60 % 60;
  std::string span;
  if (h > 0) span = base::format("%d시간", h);
  if (m > 0) span += base::format(span.empty() ? "%d분" : " %d분", m);
  return base::format("PIN 오류가 반복되어 %s 동안 잠깁니다", span);
}

}  // namespace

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
    // Rounds are forgotten only on the right PIN (or a restart), never by waiting: the
    // parent's own slips end in a right PIN, so only a guesser ever climbs.
    ++pinRounds_;
    auto lock = lockFor(pinRounds_);
    lockUntil_ = now + lock;
    logger_->printf("api: PIN locked for %s after repeated failures", logDuration(lock));
    return {429, lockedNowText(lock)};
  }
  pinFails_ = 0;
  pinRounds_ = 0;
  return {0, {}};
}

std::pair<int, std::string> Server::verifyPinAsRoot(std::string_view pin) {
  std::lock_guard lk(pinMu_);
  auto cfg = store_->Get();
  if (cfg->pin_hash.empty()) return {403, std::string(kPinNotSet)};
  if (pin.empty()) return {401, std::string(kPinRequired)};
  if (!hearthold::pin::comparePin(cfg->pin_hash, pin)) return {401, std::string(kPinWrong)};
  pinFails_ = 0;
  pinRounds_ = 0;
  lockUntil_ = {};
  return {0, {}};
}

bool Server::isCLIToken(std::string_view token) const {
  return !cliToken_.empty() && pin::constantTimeEqual(cliToken_, token);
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
  std::string token(base::trimASCIISpace(h->substr(7)));
  if (token.empty()) return std::nullopt;
  if (isCLIToken(token)) return token;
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

void Server::unlock(const Request& req, Response& w) {
  std::string pin;
  if (!readStrings(w, req, {{"pin", &pin}})) return;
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
  if (!readStrings(w, req, {{"current_pin", &current}, {"new_pin", &next}})) return;
  if (!config::ValidPin(next)) {
    writeError(w, 400, kPinRule);
    return;
  }
  // The first PIN is checked and stored in one step under pinMu_: of two first attempts
  // at once, one stores its PIN and the other then finds a PIN and is refused like any
  // later attempt without a session, instead of both leaving with a session.
  std::unique_lock first(pinMu_, std::defer_lock);
  bool had = !store_->Get()->pin_hash.empty();
  if (!had) {
    first.lock();
    had = !store_->Get()->pin_hash.empty();
    if (had) first.unlock();
  }
  if (had) {
    auto token = authorize(req);
    if (!token) {
      writeLocked(w);
      return;
    }
    // Root (the CLI token) is never held by the lock that slows guessing at the settings
    // page, and its right PIN lifts that lock.
    auto [code, message] = isCLIToken(*token) ? verifyPinAsRoot(current) : verifyPin(current);
    if (code != 0) {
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
  if (first.owns_lock()) first.unlock();  // pinMu_ and sessMu_ are never held together
  logger_->print("api: PIN updated");
  if (had) {
    writeJSON(w, 200, json::Object{{"ok", true}});
    return;
  }
  writeNewToken(w);
}

}  // namespace hearthold::api
