// Feeds arbitrary bytes to the menu-bar app's reading of GET /api/status, the answer of
// whatever listens on the daemon's port, beside the command-line tools' strict reading of the
// same body. Besides "no crash" it checks: the app accepts only JSON objects; a body the tools
// accept survives encode → decode, and the app reads it too, with the same values.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/reader.h"
#include "menubar/core/status.h"
#include "wire/status.h"

namespace menubar = hearthold::menubar;
namespace wire = hearthold::wire;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The fields the tray reads agree with the strict decode's.
bool same(const wire::StatusResponse& a, const wire::StatusResponse& b) {
  if (a.now != b.now || a.apps.size() != b.apps.size()) return false;
  for (std::size_t i = 0; i < a.apps.size(); ++i) {
    const auto& x = a.apps[i];
    const auto& y = b.apps[i];
    if (x.id != y.id || x.name != y.name || x.running != y.running || x.remaining != y.remaining ||
        x.blocked != y.blocked || x.reason != y.reason || x.next_allowed != y.next_allowed) {
      return false;
    }
  }
  return a.sync.managed == b.sync.managed && a.sync.online == b.sync.online &&
         a.sync.child_name == b.sync.child_name && a.sync.last_success_at == b.sync.last_success_at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto app = menubar::decodeStatus(body);
  if (app) {
    auto doc = hearthold::json::parseText(body);
    check(doc.has_value() && doc->isObject());
  }

  auto tools = wire::decodeStatus(body);
  if (!tools) return 0;
  const std::string once = wire::encode(*tools);
  auto again = wire::decodeStatus(once);
  check(again.has_value() && wire::encode(*again) == once);
  check(app.has_value() && same(*app, *tools));
  return 0;
}
