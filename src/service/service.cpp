#include "service/service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/data_dir.h"
#include "base/files.h"
#include "base/format.h"

namespace hearthold::service {

std::string Machine::at(std::string_view absolute) const {
  if (absolute.empty() || absolute.front() != '/') return std::string(absolute);
  return root.path(absolute);
}

base::Status requireRoot(const Machine& m, std::string_view command) {
  if (m.euid() == 0) return base::ok();
  return base::fail(
      base::errorf("%s 명령은 root 권한이 필요합니다: sudo hearthold %s", command, command));
}

base::Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return base::ok();
  return base::fail(base::sysError("remove " + path, errno));
}

base::Status removeAll(const std::string& path) {
  std::error_code ec;
  // remove_all removes a symbolic link itself and never descends through one.
  std::filesystem::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return base::fail(base::sysError("remove " + path, ec.value()));
  }
  return base::ok();
}

namespace {

base::Status writeExecutable(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return base::fail(base::sysError("open " + path, errno));
  auto closeWith = [&](base::Error err) {
    ::close(fd);
    return base::fail(std::move(err));
  };
  if (::fchmod(fd, 0755) != 0) return closeWith(base::sysError("chmod " + path, errno));
  if (auto st = base::writeAll(fd, data, path); !st) return closeWith(st.error());
  if (::fsync(fd) != 0) return closeWith(base::sysError("sync " + path, errno));
  if (::close(fd) != 0) return base::fail(base::sysError("close " + path, errno));
  return base::ok();
}

}  // namespace

base::Status copySelf(const Machine& m, std::string_view program_dir, std::string_view program,
                      std::string_view temporary) {
  auto self = m.executable();
  if (!self) return base::fail(self.error());
  std::string resolved = *self;
  char buf[PATH_MAX];
  if (::realpath(self->c_str(), buf) != nullptr) resolved = buf;

  if (auto st = base::makeDirs(m.at(program_dir), 0755); !st) return st;
  const std::string target = m.at(program);
  if (resolved == target) return base::ok();

  auto data = base::readFile(resolved);
  if (!data) return base::fail(data.error());
  const std::string tmp = m.at(temporary);
  if (auto st = writeExecutable(tmp, *data); !st) {
    (void)removeFile(tmp);
    return st;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    (void)removeFile(tmp);
    return base::fail(base::sysError("rename " + tmp, err));
  }
  return base::ok();
}

base::Status placeProgram(const Machine& m, bool copy, std::string_view program_dir,
                          std::string_view program, std::string_view temporary) {
  if (copy) {
    if (auto st = copySelf(m, program_dir, program, temporary); !st) {
      return base::fail(base::wrap(st.error(), "바이너리 복사 실패: %w"));
    }
    return base::ok();
  }
  if (struct stat st{}; ::stat(m.at(program).c_str(), &st) != 0) {
    return base::fail(base::errorf("--no-copy: %s이 없습니다: %w", program,
                                   base::sysError("stat " + std::string(program), errno)));
  }
  return base::ok();
}

base::Status prepareDataDir(const Machine& m, const std::string& data_dir) {
  const std::string dir = m.at(data_dir);
  if (auto st = base::makeDirs(dir, 0700); !st) return st;
  if (::chmod(dir.c_str(), 0700) != 0) return base::fail(base::sysError("chmod " + dir, errno));

  const std::string config_path = base::DataDir(data_dir).config();
  struct stat st {};
  if (::stat(m.at(config_path).c_str(), &st) == 0) return base::ok();
  if (errno != ENOENT) return base::fail(base::sysError("stat " + m.at(config_path), errno));

  config::Config cfg = config::Default();
  cfg.FillIdentity(m.identity);
  if (auto saved = config::Save(cfg, m.at(config_path)); !saved) {
    return base::fail(base::wrap(saved.error(), "기본 설정 저장 실패: %w"));
  }
  m.out << base::format("기본 설정 생성: %s\n", config_path);
  return base::ok();
}

void restoreWebDNS(const Machine& m, const std::string& data_dir) {
  base::Context ctx = base::Context().withTimeout(m.clock, std::chrono::seconds(30));
  base::Status restored =
      m.restore_dns ? m.restore_dns(ctx, m.at(data_dir)) : base::Status(base::ok());
  if (!restored) {
    m.out << base::format(
        "경고: 시스템 DNS 복원 실패 (%v) — 시스템 설정 > 네트워크 > DNS 에서 127.0.0.1 을 "
        "지우세요\n",
        restored.error());
  }
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) out = ".";
  return out;
}

std::string absolutePath(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return path;
  return base::joinPath(cwd.string(), path);
}

base::Result<std::string> dataDirFromArgumentList(const std::vector<std::string>& args,
                                                  std::string_view program,
                                                  std::string_view default_dir) {
  if (args.size() == 2 && args[0] == program && args[1] == "run") {
    return std::string(default_dir);
  }
  if (args.size() == 4 && args[0] == program && args[1] == "run" && args[2] == "--data-dir" &&
      !args[3].empty() && args[3].front() == '/') {
    return cleanPath(args[3]);
  }
  return base::fail("설치된 서비스의 데이터 경로를 확인할 수 없습니다");
}

}  // namespace hearthold::service
