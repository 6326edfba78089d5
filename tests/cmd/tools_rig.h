#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cmd/hearthold/tools.h"
#include "fakes/fake_http_client.h"
#include "fakes/fakes.h"

namespace hearthold::cmd {

// A service whose installed data directory is given and whose removals are recorded.
class FakeService final : public service::Service {
 public:
  base::Result<std::string> installed = std::string("/Library/Application Support/Hearthold");
  std::vector<std::pair<std::string, bool>> uninstalled;

  base::Status Install(const std::string&, bool) override { return base::ok(); }
  base::Status Uninstall(const std::string& dir, bool purge) override {
    uninstalled.emplace_back(dir, purge);
    return base::ok();
  }
  base::Result<std::string> InstalledDataDir() override { return installed; }
  std::string_view DefaultDataDir() const override { return "/var/lib/hearthold"; }
  std::string RestartCommand() const override { return "sudo restart-it"; }
};

inline config::Platform fixedIdentity() {
  config::Platform p;
  p.uuid_source = config::Platform::UUIDSource::MachineID;
  p.machine_id_path = "/nonexistent/machine-id";
  p.random = std::make_shared<testing::FakeRandom>();
  p.hostname = [] { return std::string("kid-pc"); };
  return p;
}

struct ToolsRig {
  testing::TempDir dir;
  testing::FakeHttpClient http;
  std::ostringstream out, err;
  base::OsRandom random;
  config::Platform identity = fixedIdentity();
  uid_t euid = 0;
  FakeService service;
  DirectPairer direct;
  Tools tools{http,
              out,
              err,
              random,
              identity,
              [this] { return euid; },
              service,
              [this](const base::Context& ctx, config::Store& store, ledger::Ledger& ledger,
                     const std::string& data_dir, const std::string& url,
                     const std::string& code) -> base::Result<wire::SyncStatus> {
                if (!direct) return base::fail("no direct pairing in this test");
                return direct(ctx, store, ledger, data_dir, url, code);
              }};
  std::string config() const { return dir.file("config.json"); }
};

}  // namespace hearthold::cmd
