#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/status.h"

namespace hearthold::menubar {

// Bodies larger than this are not read at all: a real status body is a few kilobytes per
// application, so this leaves room for thousands while bounding what a broken or hostile
// peer on the port can make the app hold.
inline constexpr std::size_t kMaxStatusBody = 16u << 20;

// Decodes the part of a status body the app reads: "now", and of each application "id",
// "name", "running", "remaining", "blocked", "reason" and "next_allowed"; of "sync"
// "managed", "online", "child_name" and "last_success_at". Every other field keeps its zero
// value, an absent or null "sync" among them. Any missing required key, value of the wrong
// type, malformed JSON or a body over kMaxStatusBody gives none: the caller shows "daemon
// down".
std::optional<wire::StatusResponse> decodeStatus(std::string_view body);

// An answer to the identity challenge is a short JSON object; anything longer is not one.
inline constexpr std::size_t kMaxIdentityBody = 4096;

// The requests the app makes of the daemon. `fetch` and `prove` may be called from any
// thread; each completion runs exactly once, on the client's own thread (never the
// caller's event loop), with the decoded body or none for every kind of failure.
class StatusClient {
 public:
  using Completion = std::function<void(std::optional<wire::StatusResponse>)>;
  using ProofCompletion = std::function<void(std::optional<std::string>)>;
  virtual ~StatusClient() = default;
  virtual void fetch(Completion completion) = 0;
  // GET /api/identity?challenge=<hex>: the body of a 200 answer, none otherwise.
  virtual void prove(std::string challengeHex, ProofCompletion completion) = 0;
  // How many connections the client has opened so far; thread-safe. Requests made one after
  // another reuse an open connection, so two answers came from the same peer when this did
  // not move between them.
  virtual std::uint64_t connectionsOpened() const = 0;
};

}  // namespace hearthold::menubar
