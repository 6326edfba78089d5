#include "webfilter/systemdns_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>

#include "base/data_dir.h"
#include "base/files.h"
#include "base/format.h"

namespace hearthold::webfilter {

namespace {

constexpr std::string_view kResolvedServers = "/run/systemd/resolve/resolv.conf";

// /etc/resolv.conf as found: a regular file, a symbolic link, or nothing.
struct FileState {
  enum class Kind { Absent, File, Link };
  Kind kind = Kind::Absent;
  mode_t mode = 0644;
  std::string content;  // through the link for a link; empty when that cannot be read
  std::string target;   // of a link
};

base::Result<FileState> readState(const std::string& path) {
  FileState st;
  struct stat sb {};
  if (::lstat(path.c_str(), &sb) != 0) {
    if (errno == ENOENT) return st;
    return base::fail(base::sysError("lstat " + path, errno));
  }
  if (S_ISLNK(sb.st_mode)) {
    st.kind = FileState::Kind::Link;
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return base::fail(base::sysError("readlink " + path, errno));
    target.resize(static_cast<std::size_t>(n));
    st.target = std::move(target);
    // A dangling link (the resolver service not running) reads as an empty file.
    if (auto content = base::readFile(path)) st.content = std::move(*content);
    return st;
  }
  if (!S_ISREG(sb.st_mode)) return base::fail(base::errorf("%s: not a regular file", path));
  st.kind = FileState::Kind::File;
  st.mode = sb.st_mode & 07777;
  auto content = base::readFile(path);
  if (!content) return base::fail(content.error());
  st.content = std::move(*content);
  return st;
}

// The saved original: a first line "file <octal mode>", "link" or "absent", then the file's
// bytes or the link's target.
std::string encodeState(const FileState& st) {
  switch (st.kind) {
    case FileState::Kind::File: {
      char head[16];
      std::snprintf(head, sizeof head, "file %o\n", static_cast<unsigned>(st.mode));
      return head + st.content;
    }
    case FileState::Kind::Link:
      return "link\n" + st.target;
    case FileState::Kind::Absent:
      break;
  }
  return "absent\n";
}

std::optional<FileState> decodeState(std::string_view text) {
  auto nl = text.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  std::string_view head = text.substr(0, nl);
  std::string_view rest = text.substr(nl + 1);
  FileState st;
  if (head == "absent") return st;
  if (head == "link") {
    if (rest.empty()) return std::nullopt;
    st.kind = FileState::Kind::Link;
    st.target = std::string(rest);
    return st;
  }
  if (head.starts_with("file ") && head.size() > 5 && head.size() <= 9) {
    unsigned mode = 0;
    for (char c : head.substr(5)) {
      if (c < '0' || c > '7') return std::nullopt;
      mode = mode * 8 + static_cast<unsigned>(c - '0');
    }
    st.kind = FileState::Kind::File;
    st.mode = static_cast<mode_t>(mode & 07777);
    st.content = std::string(rest);
    return st;
  }
  return std::nullopt;
}

base::Status putBack(const std::string& path, const FileState& st) {
  switch (st.kind) {
    case FileState::Kind::Absent:
      return base::removeFile(path);
    case FileState::Kind::File:
      return base::writeFileAtomic(path, st.content, ".resolv.conf.hearthold-", "", st.mode);
    case FileState::Kind::Link: {
      // A link made beside the file and renamed over it, so readers never find none.
      const std::string tmp = path + ".hearthold-link";
      ::unlink(tmp.c_str());
      if (::symlink(st.target.c_str(), tmp.c_str()) != 0) {
        return base::fail(base::sysError("symlink " + tmp, errno));
      }
      if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return base::fail(base::sysError("rename " + tmp + " " + path, e));
      }
      return base::ok();
    }
  }
  return base::ok();
}

// "nameserver" followed by a blank, at the very start of the line, as the resolver reads it.
std::optional<std::string_view> nameserverValue(std::string_view line) {
  constexpr std::string_view kKey = "nameserver";
  if (!line.starts_with(kKey) || line.size() == kKey.size()) return std::nullopt;
  if (line[kKey.size()] != ' ' && line[kKey.size()] != '\t') return std::nullopt;
  std::string_view rest = line.substr(kKey.size());
  auto start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::string_view();
  rest = rest.substr(start);
  return rest.substr(0, rest.find_first_of(" \t\r#;"));
}

std::vector<std::string_view> rawLines(std::string_view content, bool& finalLineFeed) {
  finalLineFeed = content.empty() || content.back() == '\n';
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    auto nl = content.find('\n');
    lines.push_back(content.substr(0, nl));
    if (nl == std::string_view::npos) break;
    content = content.substr(nl + 1);
  }
  return lines;
}

}  // namespace

std::vector<std::string> resolvNameservers(std::string_view content) {
  bool finalLineFeed = false;
  std::vector<std::string> out;
  for (auto line : rawLines(content, finalLineFeed)) {
    auto value = nameserverValue(line);
    if (!value) continue;
    if (auto ip = canonicalIP(*value)) out.push_back(std::move(*ip));
  }
  return out;
}

std::string withNameservers(std::string_view content, const std::vector<std::string>& servers) {
  bool finalLineFeed = false;
  const auto lines = rawLines(content, finalLineFeed);
  std::string text;
  bool placed = false;
  // Every line keeps its own terminator: the server lines take the first nameserver line's, so
  // a dropped last line without one never takes a blank line before it along.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool lineFeed = i + 1 < lines.size() || finalLineFeed;
    if (!nameserverValue(lines[i])) {
      text += lines[i];
      if (lineFeed) text.push_back('\n');
      continue;
    }
    if (placed) continue;
    placed = true;
    for (const auto& s : servers) text += "nameserver " + s + "\n";
    if (!lineFeed && !servers.empty()) text.pop_back();
  }
  if (!placed && !servers.empty()) {
    // Lines added after the file's last line end with a line feed of their own.
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    for (const auto& s : servers) text += "nameserver " + s + "\n";
  }
  return text;
}

std::string ResolvConf::savedPath() const { return base::DataDir(dataDir_).resolvConfBackup(); }

base::Result<std::vector<std::string>> ResolvConf::listServices(const base::Context&, bool) {
  return std::vector<std::string>{std::string(kService)};
}

base::Result<std::vector<std::string>> ResolvConf::getDNS(const base::Context&,
                                                          const std::string& service) {
  if (service != kService)
    return base::fail(base::errorf("resolv.conf: unknown service %q", service));
  auto content = base::readFile(root_.path(kService));
  if (!content) {
    if (base::isNotExist(content.error())) return std::vector<std::string>{};
    return base::fail(content.error());
  }
  return resolvNameservers(*content);
}

base::Status ResolvConf::setDNS(const base::Context&, const std::string& service,
                                const std::vector<std::string>& servers) {
  if (service != kService)
    return base::fail(base::errorf("resolv.conf: unknown service %q", service));
  const std::string path = root_.path(kService);
  auto st = readState(path);
  if (!st) return base::fail(st.error());

  const std::string saved = savedPath();
  if (isLoopbackOnly(servers)) {
    // Only the first takeover's file is the original; a re-assert must not save our own.
    if (auto existing = base::readFile(saved); !existing) {
      if (!base::isNotExist(existing.error())) return base::fail(existing.error());
      if (auto w = base::writeFileAtomic(saved, encodeState(*st), ".resolv-original-", "", 0600);
          !w) {
        return w;
      }
    }
    const mode_t mode = st->kind == FileState::Kind::File ? st->mode : 0644;
    return base::writeFileAtomic(path, withNameservers(st->content, servers),
                                 ".resolv.conf.hearthold-", "", mode);
  }

  auto savedText = base::readFile(saved);
  if (savedText) {
    if (auto original = decodeState(*savedText)) {
      if (auto put = putBack(path, *original); !put) return put;
      return base::removeFile(saved);
    }
  } else if (!base::isNotExist(savedText.error())) {
    return base::fail(savedText.error());
  }
  if (resolvNameservers(st->content) != servers) {
    const mode_t mode = st->kind == FileState::Kind::File ? st->mode : 0644;
    if (auto w = base::writeFileAtomic(path, withNameservers(st->content, servers),
                                       ".resolv.conf.hearthold-", "", mode);
        !w) {
      return w;
    }
  }
  if (savedText) return base::removeFile(saved);
  return base::ok();
}

void ResolvConf::flushCache(const base::Context& ctx) {
  struct Tool {
    const char* program;
    std::vector<std::string> args;
  };
  const Tool tools[] = {{"/usr/bin/resolvectl", {"flush-caches"}},
                        {"/usr/sbin/nscd", {"-i", "hosts"}}};
  for (const auto& t : tools) {
    if (::access(root_.path(t.program).c_str(), X_OK) != 0) continue;
    (void)runner_.run(ctx, t.program, t.args);
  }
}

std::vector<std::string> ResolvConf::dhcpServers(const base::Context&) {
  auto content = base::readFile(root_.path(kResolvedServers));
  if (!content) return {};
  return resolvNameservers(*content);
}

}  // namespace hearthold::webfilter
