#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace hearthold::cmd {

// The soft descriptor limit before and after raiseDescriptorLimit.
struct DescriptorLimit {
  rlim_t before = 0;
  rlim_t after = 0;
};

// Raises the soft RLIMIT_NOFILE to the hard limit (or to the largest value the system
// accepts below it), so that the monitor's process listing, the ledger, the notifier and the
// DNS proxy keep finding descriptors however many the API holds. Fails only when the limit
// cannot be read; a refused raise leaves the old limit and reports it in `after`.
[[nodiscard]] base::Result<DescriptorLimit> raiseDescriptorLimit();

// How many API connections may be open at once under the descriptor limit `limit`: half of
// it, never more than 512 and never fewer than 8, so the other half always stays free.
std::size_t apiConnectionCap(rlim_t limit);

// True for the name of a temporary config file that an interrupted save leaves behind:
// ".config-" followed by 12 lower-case hexadecimal characters and ".json".
bool isConfigTempName(std::string_view name);

// Deletes every stale temporary config file (isConfigTempName; regular files and links only)
// in `data_dir`: each is a full copy of the configuration, PIN hash included, that no save
// will ever finish. Call before the Store exists. Returns the names removed; an unreadable
// directory or a file that cannot be removed is an error after the rest were tried.
[[nodiscard]] base::Result<std::vector<std::string>> removeStaleConfigTemps(
    const std::string& data_dir);

// Writes `data` to a newly created `path` with mode 0600 whatever existed there before: an
// old file (perhaps readable by others) or a link is removed first, and the new file is
// created exclusively, without following links.
[[nodiscard]] base::Status writeFreshOwnerOnly(const std::string& path, std::string_view data);

}  // namespace hearthold::cmd
