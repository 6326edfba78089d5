#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hearthold::menubar {

// `value` as one POSIX shell word: enclosed in single quotes, each single quote inside
// written as '\''.
std::string shellQuote(std::string_view value);

// The one root command of the macOS installer step: copy the image into a private
// temporary directory, check its SHA-256 again, mount it, install Hearthold.pkg, clean up,
// and bring the menu-bar agent back if the install failed. Exit codes 70 (no temporary
// directory), 71 (copy), 72 (digest), 73 (mount), 74 (no package), else the installer's.
std::string macRootCommand(std::string_view imagePath, std::string_view sha256);
// "do shell script "…" with administrator privileges" for `command`.
std::string appleScriptSource(std::string_view command);
// The program and arguments that run `macRootCommand` through the administrator prompt.
std::vector<std::string> macInstallerArgs(std::string_view imagePath, std::string_view sha256);

// The Linux build's counterpart for a .deb: the same temporary directory, copy and digest
// steps and exit codes (73 unreadable package, 74 a package that is not hearthold), then
// dpkg -i and clean-up.
std::string linuxRootCommand(std::string_view packagePath, std::string_view sha256);
// pkexec runs the command as root after the desktop's administrator prompt.
std::vector<std::string> linuxInstallerArgs(std::string_view packagePath, std::string_view sha256);

// pkexec's exit status when the person dismissed its authentication dialog.
inline constexpr int kPkexecDismissed = 126;

}  // namespace hearthold::menubar
