// Feeds arbitrary bytes to the updater's reading of latest.json, for both platforms' entries.
// Besides "no crash" it checks what the updater relies on before it downloads anything: an
// offered release is newer than the installed version, comes over https (from the manifest or
// under the update base), has a lower-case digest, and caches under a plain file name.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "menubar/core/updater_manifest.h"

namespace menubar = hearthold::menubar;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkRelease(std::string_view body, const menubar::UpdateSite& site) {
  auto r = menubar::releaseFrom(body, site);
  if (!r || !*r) return;
  const auto& rel = **r;
  check(menubar::isNewer(rel.version, site.installed));
  check(!menubar::isNewer(site.installed, rel.version));
  check(rel.url.starts_with("https://") && menubar::isWebURL(rel.url));
  for (char c : rel.sha256) check(!std::isupper(static_cast<unsigned char>(c)));
  const std::string cached = menubar::cacheFileName(rel.file);
  check(!cached.empty() && cached != "." && cached != ".." &&
        cached.find('/') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  checkRelease(body, {"https://updates.example", "1.2.3", "macos"});
  checkRelease(body, {"https://updates.example/base/", "0.3.14", "linux"});
  return 0;
}
