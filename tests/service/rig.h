#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "config/config.h"
#include "fakes/fakes.h"
#include "service/service.h"

namespace hearthold::service {

// A temporary machine: a root directory, a fake runner answering every call with
// success unless told otherwise, captured output, and a running program outside the root.
struct Rig {
  testing::TempDir tmp;
  testing::FakeRunner runner;
  std::ostringstream out;
  uid_t euid = 0;
  std::string self;
  config::Platform identity;
  testing::FakeTime time;
  std::vector<std::string> restored;  // data directories handed to the DNS restore
  base::Status restore_result;
  Machine m{base::FsRoot(tmp.path() + "/root"),
            runner,
            out,
            [this] { return euid; },
            [this]() -> base::Result<std::string> { return self; },
            identity,
            [this](const base::Context&, const std::string& dir) {
              restored.push_back(dir);
              return restore_result;
            },
            time};

  Rig() {
    // The directories every machine of the kind already has.
    for (auto dir : {"/Library/LaunchDaemons", "/etc/systemd/system"}) {
      (void)base::makeDirs(m.at(dir), 0755);
    }
    self = tmp.file("build-hearthold");
    (void)base::writeFile(self, "NEW PROGRAM", 0755);
    identity.uuid_source = config::Platform::UUIDSource::MachineID;
    identity.machine_id_path = tmp.file("machine-id");
    (void)base::writeFile(identity.machine_id_path, "0123456789abcdef0123456789abcdef\n");
    identity.random = std::make_shared<testing::FakeRandom>();
    identity.hostname = [] { return std::string("kid-mac"); };
    runner.fallback([](const testing::FakeRunner::Call&) { return base::RunResult{}; });
  }

  std::string at(std::string_view absolute) const { return m.at(absolute); }
  bool exists(std::string_view absolute) const {
    struct stat st {};
    return ::lstat(at(absolute).c_str(), &st) == 0;
  }
  unsigned mode(std::string_view absolute) const {
    struct stat st {};
    if (::stat(at(absolute).c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  std::string read(std::string_view absolute) const {
    auto r = base::readFile(at(absolute));
    return r ? *r : std::string("<missing>");
  }
  void write(std::string_view absolute, std::string_view data, mode_t mode = 0644) {
    std::string path = at(absolute);
    (void)base::makeDirs(path.substr(0, path.rfind('/')), 0755);
    (void)base::writeFile(path, data, mode);
  }
  std::vector<testing::FakeRunner::Call> calls() const { return runner.calls(); }
};

}  // namespace hearthold::service
