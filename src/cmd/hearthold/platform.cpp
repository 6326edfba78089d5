#include "cmd/hearthold/platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "base/files.h"
#include "notify/notify_darwin.h"
#include "notify/notify_linux.h"
#include "service/launchd.h"
#include "service/systemd.h"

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

std::string_view defaultDataDir() {
#ifdef __APPLE__
  return service::kDarwinDataDir;
#else
  return service::kLinuxDataDir;
#endif
}

std::unique_ptr<service::Service> makeService(const service::Machine& machine) {
#ifdef __APPLE__
  return std::make_unique<service::Launchd>(machine);
#else
  return std::make_unique<service::Systemd>(machine);
#endif
}

base::Result<std::string> executablePath() {
#ifdef __APPLE__
  char buf[PATH_MAX];
  uint32_t size = sizeof buf;
  if (_NSGetExecutablePath(buf, &size) != 0) return base::fail("실행 파일 경로를 알 수 없습니다");
  return std::string(buf);
#else
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return base::fail(base::sysError("readlink /proc/self/exe", errno));
  return std::string(buf, static_cast<std::size_t>(n));
#endif
}

service::DnsRestorer makeDnsRestorer([[maybe_unused]] base::Runner& runner) {
  // Until the web filter's restore is part of the build, removal can only say whether a
  // takeover is still owed (the backup file or its quarantine exists).
  return [](const base::Context&, const std::string& data_dir) -> base::Status {
    struct stat st {};
    for (const char* name : {"web-dns-original.json", "web-dns-original.json.corrupt"}) {
      if (::stat(base::joinPath(data_dir, name).c_str(), &st) == 0) {
        return base::fail("이 빌드에는 시스템 DNS 복원 기능이 없습니다");
      }
    }
    return base::ok();
  };
}

DirectPairer makeDirectPairer() { return {}; }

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
