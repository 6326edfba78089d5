#include "cmd/hearthold/platform.h"

#include "notify/notify_darwin.h"
#include "notify/notify_linux.h"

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

}  // namespace hearthold::cmd
