#include "cmd/hearthold/startup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>

#include "base/files.h"

namespace hearthold::cmd {

namespace {

constexpr std::size_t kMaxApiConnections = 512;
constexpr std::size_t kMinApiConnections = 8;

}  // namespace

base::Result<DescriptorLimit> raiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) {
    return base::fail(base::sysError("getrlimit nofile", errno));
  }
  DescriptorLimit out{lim.rlim_cur, lim.rlim_cur};
  if (lim.rlim_cur >= lim.rlim_max) return out;
  std::vector<rlim_t> tries{lim.rlim_max};
#ifdef OPEN_MAX
  // macOS refuses a soft limit above OPEN_MAX even when the hard limit is unlimited.
  if (OPEN_MAX > lim.rlim_cur && static_cast<rlim_t>(OPEN_MAX) < lim.rlim_max) {
    tries.push_back(OPEN_MAX);
  }
#endif
  for (rlim_t want : tries) {
    rlimit raised{want, lim.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      out.after = want;
      break;
    }
  }
  return out;
}

std::size_t apiConnectionCap(rlim_t limit) {
  if (limit == RLIM_INFINITY) return kMaxApiConnections;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit / 2), kMinApiConnections,
                                 kMaxApiConnections);
}

bool isConfigTempName(std::string_view name) {
  constexpr std::string_view kPrefix = ".config-";
  constexpr std::string_view kSuffix = ".json";
  constexpr std::size_t kHexLen = 12;
  if (name.size() != kPrefix.size() + kHexLen + kSuffix.size()) return false;
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  if (name.substr(kPrefix.size() + kHexLen) != kSuffix) return false;
  return std::all_of(name.begin() + kPrefix.size(), name.begin() + kPrefix.size() + kHexLen,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

base::Result<std::vector<std::string>> removeStaleConfigTemps(const std::string& data_dir) {
  DIR* dir = ::opendir(data_dir.c_str());
  if (dir == nullptr) return base::fail(base::sysError("open " + data_dir, errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    if (isConfigTempName(e->d_name)) names.emplace_back(e->d_name);
  }
  ::closedir(dir);

  std::vector<std::string> removed;
  std::optional<base::Error> first_error;
  for (const auto& name : names) {
    const std::string path = base::joinPath(data_dir, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    if (::unlink(path.c_str()) != 0) {
      if (errno != ENOENT && !first_error) first_error = base::sysError("remove " + path, errno);
      continue;
    }
    removed.push_back(name);
  }
  if (first_error) return base::fail(*first_error);
  return removed;
}

base::Status writeFreshOwnerOnly(const std::string& path, std::string_view data) {
  if (auto st = base::removeFile(path); !st) return st;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(base::sysError("open " + path, errno));
  // The umask cannot narrow 0600 usefully, but a stricter one must not leave it unreadable
  // to its owner either.
  if (::fchmod(fd, 0600) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return base::fail(base::sysError("chmod " + path, e));
  }
  if (auto st = base::writeAll(fd, data, path); !st) {
    ::close(fd);
    ::unlink(path.c_str());
    return st;
  }
  if (::close(fd) != 0) return base::fail(base::sysError("close " + path, errno));
  return base::ok();
}

}  // namespace hearthold::cmd
