#pragma once

#include <memory>

#include "base/logger.h"
#include "base/random.h"
#include "base/runner.h"
#include "config/config.h"
#include "monitor/process.h"
#include "notify/notifier.h"

namespace hearthold::cmd {

// The daemon's operating-system backends: the macOS tools on a macOS build, the Linux
// process table and desktop tools elsewhere. Both kinds are compiled and tested
// everywhere; only this choice depends on the build's platform.
std::unique_ptr<notify::Notifier> makeNotifier(base::Logger& logger, base::Runner& runner);
std::unique_ptr<monitor::ProcessLister> makeProcessLister(base::Runner& runner);
// Where the machine's identity comes from: ioreg through `runner` on macOS, the
// machine-id file elsewhere; `random` makes the fallback id.
config::Platform identityPlatform(std::shared_ptr<base::Runner> runner,
                                  std::shared_ptr<base::RandomSource> random);

}  // namespace hearthold::cmd
