#include "cmd/hearthold/platform.h"

#include "notify/notify_darwin.h"
#include "notify/notify_linux.h"
#include "webfilter/systemdns_darwin.h"
#include "webfilter/systemdns_linux.h"

namespace hearthold::cmd {

std::unique_ptr<notify::Notifier> makeNotifier(base::Logger& logger, base::Runner& runner) {
#ifdef __APPLE__
  return std::make_unique<notify::DarwinNotifier>(logger, runner);
#else
  return std::make_unique<notify::LinuxNotifier>(logger, runner);
#endif
}

std::unique_ptr<monitor::ProcessLister> makeProcessLister([[maybe_unused]] base::Runner& runner) {
#ifdef __APPLE__
  return std::make_unique<monitor::PsLister>(runner);
#else
  return std::make_unique<monitor::ProcLister>();
#endif
}

config::Platform identityPlatform(std::shared_ptr<base::Runner> runner,
                                  std::shared_ptr<base::RandomSource> random) {
  config::Platform p;
#ifdef __APPLE__
  p.uuid_source = config::Platform::UUIDSource::Ioreg;
#else
  p.uuid_source = config::Platform::UUIDSource::MachineID;
#endif
  p.runner = std::move(runner);
  p.random = std::move(random);
  p.hostname = config::machineHostname;
  return p;
}

std::unique_ptr<webfilter::NetworkServices> makeNetworkServices(
    base::Runner& runner, [[maybe_unused]] const std::string& data_dir) {
#ifdef __APPLE__
  return std::make_unique<webfilter::NetworkSetup>(runner);
#else
  return std::make_unique<webfilter::ResolvConf>(runner, base::FsRoot(), data_dir);
#endif
}

}  // namespace hearthold::cmd
