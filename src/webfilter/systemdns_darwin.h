#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/runner.h"
#include "webfilter/systemdns.h"

namespace hearthold::webfilter {

// macOS: the network services of networksetup, the cache flush of dscacheutil and
// mDNSResponder, and the DHCP-supplied servers of the default route's interface, all run by
// absolute path through `runner`, which must outlive it.
class NetworkSetup final : public NetworkServices {
 public:
  explicit NetworkSetup(base::Runner& runner) : runner_(runner) {}

  // Fails with "networksetup -listallnetworkservices: %v: %s" (error, trimmed output).
  [[nodiscard]] base::Result<std::vector<std::string>> listServices(const base::Context& ctx,
                                                                    bool includeDisabled) override;
  // Fails with "networksetup -getdnsservers: %v".
  [[nodiscard]] base::Result<std::vector<std::string>> getDNS(const base::Context& ctx,
                                                              const std::string& service) override;
  // Passes "Empty" for no servers; fails with "networksetup -setdnsservers: %v: %s".
  [[nodiscard]] base::Status setDNS(const base::Context& ctx, const std::string& service,
                                    const std::vector<std::string>& servers) override;
  void flushCache(const base::Context& ctx) override;
  std::vector<std::string> dhcpServers(const base::Context& ctx) override;

 private:
  base::Runner& runner_;
};

// Service names from `networksetup -listallnetworkservices` output: the explanatory first
// line (the one mentioning the asterisk) skipped, "*"-marked disabled services left out
// unless wanted (then without the "*").
std::vector<std::string> parseServiceList(std::string_view output, bool includeDisabled);
// The interface of `route -n get default` output (its last "interface:" line), or empty.
std::string parseRouteInterface(std::string_view output);

}  // namespace hearthold::webfilter
