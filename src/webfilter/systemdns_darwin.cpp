#include "webfilter/systemdns_darwin.h"

#include "base/format.h"
#include "base/text.h"

namespace hearthold::webfilter {

namespace {

constexpr const char* kNetworkSetup = "/usr/sbin/networksetup";
constexpr const char* kDSCacheUtil = "/usr/bin/dscacheutil";
constexpr const char* kKillAll = "/usr/bin/killall";
constexpr const char* kRoute = "/sbin/route";
constexpr const char* kIPConfig = "/usr/sbin/ipconfig";

std::string trimmed(const std::string& output) { return std::string(base::trimSpace(output)); }

}  // namespace

std::vector<std::string> parseServiceList(std::string_view output, bool includeDisabled) {
  std::vector<std::string> lines = splitLines(output);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (i == 0 && line.find("asterisk") != std::string::npos) continue;
    if (line.front() == '*') {
      if (includeDisabled && line.size() > 1) out.push_back(line.substr(1));
      continue;
    }
    out.push_back(line);
  }
  return out;
}

std::string parseRouteInterface(std::string_view output) {
  std::string iface;
  for (const auto& line : splitLines(output)) {
    if (line.starts_with("interface:")) {
      iface = std::string(base::trimSpace(std::string_view(line).substr(10)));
    }
  }
  return iface;
}

base::Result<std::vector<std::string>> NetworkSetup::listServices(const base::Context& ctx,
                                                                  bool includeDisabled) {
  auto r = runner_.run(ctx, kNetworkSetup, {"-listallnetworkservices"});
  if (!r.ok()) {
    return base::fail(
        base::errorf("networksetup -listallnetworkservices: %v: %s", *r.error, trimmed(r.output)));
  }
  return parseServiceList(r.output, includeDisabled);
}

base::Result<std::vector<std::string>> NetworkSetup::getDNS(const base::Context& ctx,
                                                            const std::string& service) {
  auto r = runner_.run(ctx, kNetworkSetup, {"-getdnsservers", service});
  if (!r.ok()) return base::fail(base::errorf("networksetup -getdnsservers: %v", *r.error));
  return parseIPs(r.output);
}

base::Status NetworkSetup::setDNS(const base::Context& ctx, const std::string& service,
                                  const std::vector<std::string>& servers) {
  std::vector<std::string> args{"-setdnsservers", service};
  if (servers.empty()) {
    args.emplace_back("Empty");
  } else {
    args.insert(args.end(), servers.begin(), servers.end());
  }
  auto r = runner_.run(ctx, kNetworkSetup, args);
  if (!r.ok()) {
    return base::fail(
        base::errorf("networksetup -setdnsservers: %v: %s", *r.error, trimmed(r.output)));
  }
  return base::ok();
}

void NetworkSetup::flushCache(const base::Context& ctx) {
  (void)runner_.run(ctx, kDSCacheUtil, {"-flushcache"});
  (void)runner_.run(ctx, kKillAll, {"-HUP", "mDNSResponder"});
}

std::vector<std::string> NetworkSetup::dhcpServers(const base::Context& ctx) {
  auto route = runner_.run(ctx, kRoute, {"-n", "get", "default"});
  if (!route.ok()) return {};
  std::string iface = parseRouteInterface(route.output);
  if (iface.empty()) return {};
  auto opt = runner_.run(ctx, kIPConfig, {"getoption", iface, "domain_name_server"});
  if (!opt.ok()) return {};
  return parseIPs(opt.output);
}

}  // namespace hearthold::webfilter
