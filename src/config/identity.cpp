#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>

#include "base/files.h"
#include "base/random.h"
#include "base/text.h"
#include "config/config.h"

namespace hearthold::config {

namespace {

constexpr auto kIoregTimeout = std::chrono::seconds(10);

std::string systemHostname() {
  // HOST_NAME_MAX is a glibc name; sysconf answers on macOS too (255 when it does not know).
  long max = ::sysconf(_SC_HOST_NAME_MAX);
  std::string buf(static_cast<std::size_t>(max > 0 ? max : 255) + 1, '\0');
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return {};
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string parseIoregUUID(std::string_view output) {
  static const std::regex re(R"re("IOPlatformUUID"\s*=\s*"([^"]+)")re");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(output.begin(), output.end(), m, re)) return {};
  return m.str(1);
}

std::string machineIDToUUID(std::string_view contents) {
  std::string_view id = base::trimSpace(contents);
  if (id.size() != 32) return {};
  for (char c : id) {
    if (!isHex(c)) return {};
  }
  std::string out;
  out.reserve(36);
  out.append(id.substr(0, 8)).append("-");
  out.append(id.substr(8, 4)).append("-");
  out.append(id.substr(12, 4)).append("-");
  out.append(id.substr(16, 4)).append("-");
  out.append(id.substr(20));
  return out;
}

std::string platformUUID(const Platform& platform) {
  if (platform.uuid_source == Platform::UUIDSource::MachineID) {
    auto data = base::readFile(platform.machine_id_path);
    return data ? machineIDToUUID(*data) : std::string();
  }
  if (!platform.runner) return {};
  base::Context ctx = base::Context().withTimeout(*platform.clock, kIoregTimeout);
  base::RunResult r =
      platform.runner->run(ctx, "/usr/sbin/ioreg", {"-rd1", "-c", "IOPlatformExpertDevice"});
  if (!r.ok()) return {};
  return parseIoregUUID(r.output);
}

std::string hostname(const Platform& platform) {
  std::string name = platform.hostname ? platform.hostname() : std::string();
  constexpr std::string_view kLocal = ".local";
  if (name.size() >= kLocal.size() &&
      name.compare(name.size() - kLocal.size(), kLocal.size(), kLocal) == 0) {
    name.resize(name.size() - kLocal.size());
  }
  return name.empty() ? "mac" : name;
}

bool Config::FillIdentity(const Platform& platform) {
  bool filled = false;
  if (machine_id.empty()) {
    filled = true;
    machine_id = platformUUID(platform);
    if (machine_id.empty() && platform.random) {
      if (auto hex = base::randomHex(*platform.random, 16)) machine_id = "rand-" + *hex;
    }
  }
  if (machine_name.empty()) {
    filled = true;
    machine_name = hostname(platform);
  }
  return filled;
}

std::string machineHostname() { return systemHostname(); }

}  // namespace hearthold::config
