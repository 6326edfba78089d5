// Feeds arbitrary bytes to the system DNS readers: /etc/resolv.conf, the backup file in the
// data directory and the tools' outputs (networksetup, route). Besides "no crash" it checks:
// servers come out canonical; a takeover leaves the resolver exactly 127.0.0.1 and every other
// line as it was, and is stable when repeated; writing back the servers read gives those
// servers; the backup survives decode → encode → decode.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "webfilter/systemdns.h"
#include "webfilter/systemdns_darwin.h"
#include "webfilter/systemdns_linux.h"

namespace wf = hearthold::webfilter;
using Strings = std::vector<std::string>;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The lines the resolver does not read as "nameserver", in order.
std::vector<std::string_view> otherLines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const bool server =
        line.starts_with("nameserver") && line.size() > 10 && (line[10] == ' ' || line[10] == '\t');
    if (!server) out.push_back(line);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);

  const Strings servers = wf::resolvNameservers(content);
  for (const auto& s : servers) check(wf::canonicalIP(s) == s);
  const Strings takeover{std::string(wf::kTakeoverServer)};
  const std::string taken = wf::withNameservers(content, takeover);
  check(wf::resolvNameservers(taken) == takeover);
  check(otherLines(taken) == otherLines(content));
  check(wf::withNameservers(taken, takeover) == taken);
  check(wf::resolvNameservers(wf::withNameservers(content, servers)) == servers);

  for (const auto& ip : wf::parseIPs(content)) check(wf::canonicalIP(ip) == ip);
  for (bool disabled : {false, true}) {
    for (const auto& name : wf::parseServiceList(content, disabled)) check(!name.empty());
  }
  (void)wf::parseRouteInterface(content);

  if (auto backup = wf::decodeBackup(content)) {
    auto again = wf::decodeBackup(wf::encodeBackup(*backup));
    check(again.has_value() && *again == *backup);
  }
  return 0;
}
