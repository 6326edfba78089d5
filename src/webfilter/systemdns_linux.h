#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/data_dir.h"
#include "base/fs_root.h"
#include "base/runner.h"
#include "webfilter/systemdns.h"

namespace hearthold::webfilter {

// Linux: the resolver configuration /etc/resolv.conf as the one network service. Setting
// servers rewrites only its "nameserver" lines, keeps every other line and replaces the file
// atomically with its mode kept. The first takeover saves the file as it was (content and
// mode, or the symbolic link that systemd-resolved and resolvconf make, or its absence) in
// the data directory; giving the service back puts exactly that back. The caches are flushed
// with resolvectl and nscd where they are installed. Every path hangs off `root`; `runner`
// must outlive it.
class ResolvConf final : public NetworkServices {
 public:
  static constexpr std::string_view kService = "/etc/resolv.conf";
  static constexpr std::string_view kSavedName = base::DataDir::kResolvConfBackup;

  ResolvConf(base::Runner& runner, base::FsRoot root, std::string dataDir)
      : runner_(runner), root_(std::move(root)), dataDir_(std::move(dataDir)) {}

  [[nodiscard]] base::Result<std::vector<std::string>> listServices(const base::Context& ctx,
                                                                    bool includeDisabled) override;
  // A missing file has no servers.
  [[nodiscard]] base::Result<std::vector<std::string>> getDNS(const base::Context& ctx,
                                                              const std::string& service) override;
  // {"127.0.0.1"} takes the file over (saving the original once). Any other list gives it
  // back: the saved original exactly when there is one (the backup's list was read from it),
  // else the file with its nameserver lines set to `servers`.
  [[nodiscard]] base::Status setDNS(const base::Context& ctx, const std::string& service,
                                    const std::vector<std::string>& servers) override;
  void flushCache(const base::Context& ctx) override;
  // The servers systemd-resolved learned from the network, when it runs.
  std::vector<std::string> dhcpServers(const base::Context& ctx) override;

  std::string savedPath() const;

 private:
  base::Runner& runner_;
  base::FsRoot root_;
  std::string dataDir_;
};

// The addresses of the "nameserver" lines, canonical; lines that are no address are skipped.
std::vector<std::string> resolvNameservers(std::string_view content);
// `content` with its nameserver lines replaced by one line per server, placed where the first
// one was (at the end when there was none). Every other line stays as it was, with its line
// feed or, the last line, without; the server lines end as the first nameserver line did.
std::string withNameservers(std::string_view content, const std::vector<std::string>& servers);

}  // namespace hearthold::webfilter
