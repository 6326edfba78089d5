#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/status.h"

namespace hearthold::menubar {

// The parts of a status answer the app reads, short enough for tables of cases; each turns
// into the wire value with every other field zero.
struct AppFields {
  std::string id;
  std::string name;
  bool running = false;
  std::int64_t remaining = 0;
  bool blocked = false;
  std::string reason;
  std::optional<std::string> next_allowed;

  operator wire::AppStatus() const {
    wire::AppStatus a;
    a.id = id;
    a.name = name;
    a.running = running;
    a.remaining = remaining;
    a.blocked = blocked;
    a.reason = reason;
    a.next_allowed = next_allowed;
    return a;
  }
};

struct SyncFields {
  bool managed = false;
  bool online = false;
  std::string child_name;
  std::optional<std::string> last_success_at;

  operator wire::SyncStatus() const {
    wire::SyncStatus s;
    s.managed = managed;
    s.online = online;
    s.child_name = child_name;
    s.last_success_at = last_success_at;
    return s;
  }
};

// No sync fields: the zero SyncStatus of a daemon that sent none.
struct StatusFields {
  std::string now;
  std::vector<AppFields> apps;
  std::optional<SyncFields> sync;

  operator wire::StatusResponse() const {
    wire::StatusResponse r;
    r.now = now;
    r.apps.assign(apps.begin(), apps.end());
    if (sync) r.sync = *sync;
    return r;
  }
};

}  // namespace hearthold::menubar
