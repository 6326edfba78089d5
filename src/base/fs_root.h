#pragma once

#include <string>
#include <string_view>

namespace hearthold::base {

// Where code that reads or writes fixed system paths ("/etc/resolv.conf",
// "/Library/LaunchDaemons/…") finds them. Production uses the empty root, so paths stay
// as written; tests pass a temporary directory and the same code works inside it. A value
// type: cheap to copy, thread-safe.
class FsRoot {
 public:
  FsRoot() = default;
  explicit FsRoot(std::string root) : root_(std::move(root)) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    if (root_ == "/") root_.clear();
  }

  // `absolute` ("/etc/resolv.conf") under the root ("<root>/etc/resolv.conf").
  std::string path(std::string_view absolute) const {
    std::string out = root_;
    if (!absolute.empty() && absolute.front() != '/') out.push_back('/');
    out.append(absolute);
    return out;
  }
  // The root itself; empty for the real file system.
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

}  // namespace hearthold::base
