#include "menubar/core/updater_script.h"

namespace hearthold::menubar {
namespace {

std::string join(const std::vector<std::string>& steps) {
  std::string out;
  for (const std::string& s : steps) {
    if (!out.empty()) out += "; ";
    out += s;
  }
  return out;
}

// The copy and digest steps both platforms share; `copy` is "$T/update.dmg" or ".deb".
std::vector<std::string> commonSteps(std::string_view image, std::string_view digest,
                                     const std::string& copy, const std::string& sha) {
  const std::string img = shellQuote(image);
  return {
      "T=$(/usr/bin/mktemp -d /tmp/hearthold-update.XXXXXX) || exit 70",
      "/bin/cp " + img + " \"" + copy +
          "\" || { echo \"copy failed\" >&2; /bin/rm -rf \"$T\"; "
          "exit 71; }",
      "[ \"$(" + sha + " \"" + copy + "\" | /usr/bin/cut -d ' ' -f 1)\" = " + shellQuote(digest) +
          " ] || { echo \"checksum mismatch\" >&2; /bin/rm -rf \"$T\"; exit 72; }",
  };
}

}  // namespace

std::string shellQuote(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string macRootCommand(std::string_view imagePath, std::string_view sha256) {
  auto steps = commonSteps(imagePath, sha256, "$T/update.dmg", "/usr/bin/shasum -a 256");
  steps.insert(
      steps.end(),
      {
          "/bin/mkdir \"$T/mnt\"",
          "/usr/bin/hdiutil attach -nobrowse -readonly -noautoopen -mountpoint \"$T/mnt\" "
          "\"$T/update.dmg\" >/dev/null || { echo \"mount failed\" >&2; /bin/rm -rf \"$T\"; "
          "exit 73; }",
          "[ -e \"$T/mnt/Hearthold.pkg\" ] || { echo \"Hearthold.pkg missing\" >&2; "
          "/usr/bin/hdiutil detach -force \"$T/mnt\" >/dev/null 2>&1; /bin/rm -rf \"$T\"; "
          "exit 74; }",
          "/usr/sbin/installer -pkg \"$T/mnt/Hearthold.pkg\" -target / && rc=0 || rc=$?",
          "/usr/bin/hdiutil detach -force \"$T/mnt\" >/dev/null 2>&1",
          "/bin/rm -rf \"$T\" " + shellQuote(imagePath),
          "if [ \"$rc\" -ne 0 ]; then u=$(/usr/bin/stat -f %u /dev/console 2>/dev/null); "
          "if [ -n \"$u\" ] && [ \"$u\" != 0 ]; then /bin/launchctl bootstrap \"gui/$u\" "
          "/Library/LaunchAgents/com.hearthold.menubar.plist >/dev/null 2>&1; fi; fi",
          "exit $rc",
      });
  return join(steps);
}

std::string appleScriptSource(std::string_view command) {
  std::string escaped;
  for (char c : command) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else {
      escaped += c;
    }
  }
  return "do shell script \"" + escaped + "\" with administrator privileges";
}

std::vector<std::string> macInstallerArgs(std::string_view imagePath, std::string_view sha256) {
  return {"/usr/bin/osascript", "-e", appleScriptSource(macRootCommand(imagePath, sha256))};
}

std::string linuxRootCommand(std::string_view packagePath, std::string_view sha256) {
  auto steps = commonSteps(packagePath, sha256, "$T/update.deb", "/usr/bin/sha256sum");
  steps.insert(
      steps.end(),
      {
          "/usr/bin/dpkg-deb --info \"$T/update.deb\" >/dev/null 2>&1 || { echo \"package "
          "unreadable\" >&2; /bin/rm -rf \"$T\"; exit 73; }",
          "[ \"$(/usr/bin/dpkg-deb --field \"$T/update.deb\" Package)\" = hearthold ] || "
          "{ echo \"hearthold package missing\" >&2; /bin/rm -rf \"$T\"; exit 74; }",
          "/usr/bin/dpkg -i \"$T/update.deb\" && rc=0 || rc=$?",
          // Unlike the macOS package, dpkg stops no running tray app (it is started from an
          // XDG autostart entry, not a service), so nothing needs starting again on failure:
          // the app that asked is still there to say the install failed.
          "/bin/rm -rf \"$T\" " + shellQuote(packagePath),
          "exit $rc",
      });
  return join(steps);
}

std::vector<std::string> linuxInstallerArgs(std::string_view packagePath, std::string_view sha256) {
  return {"/usr/bin/pkexec", "/bin/sh", "-c", linuxRootCommand(packagePath, sha256)};
}

}  // namespace hearthold::menubar
