// Temporary bodies so dependants can link while the real ones land.
#include "config/config.h"
#include "config/json.h"
#include "config/store.h"

namespace hearthold::config {

std::string_view defaultServerURL() { return HEARTHOLD_DEFAULT_SERVER_URL; }
Platform Platform::Production() { return {}; }
Config Config::Clone() const { Config c = *this; c.migrated = false; return c; }
void Config::Normalize() {}
base::Status Config::Validate() const { return base::ok(); }
bool Config::FillIdentity(const Platform&) { return false; }
bool Config::FillIdentity() { return false; }
bool Config::Managed() const { return sync.backend == "cloud" && !sync.device_token.empty(); }
Config Default() { return {}; }
base::Result<Config> Load(const std::string&) { return base::fail("not implemented"); }
base::Status Save(const Config&, const std::string&) { return base::fail("not implemented"); }
bool migrateLegacy(std::string_view, Config&) { return false; }
std::vector<std::string> cleanWindows(const std::vector<std::string>& w) { return w; }
base::Result<Window> ParseWindow(std::string_view) { return base::fail("not implemented"); }
base::Status ValidateServerURL(std::string_view) { return base::ok(); }
std::vector<std::string> normalizeDomains(const std::vector<std::string>& d) { return d; }
base::Status validatePrefix(std::string_view) { return base::ok(); }
bool validDay(std::string_view) { return false; }
bool ValidPin(std::string_view) { return false; }
std::string platformUUID(const Platform&) { return {}; }
std::string hostname(const Platform&) { return {}; }
std::string parseIoregUUID(std::string_view) { return {}; }
std::string machineIDToUUID(std::string_view) { return {}; }
nlohmann::ordered_json toJson(const Config&) { return {}; }
nlohmann::ordered_json toJson(const App&) { return {}; }
nlohmann::ordered_json toJson(const DayRule&) { return {}; }
std::string encodeFile(const Config&) { return {}; }
base::Result<Config> parse(std::string_view, const DecodeOptions&) { return base::fail("x"); }
base::Result<Config> fromJson(const nlohmann::ordered_json&, const DecodeOptions&) {
  return base::fail("x");
}
base::Result<App> appFromJson(const nlohmann::ordered_json&, const DecodeOptions&) {
  return base::fail("x");
}
base::Result<DayRule> dayRuleFromJson(const nlohmann::ordered_json&, const DecodeOptions&) {
  return base::fail("x");
}
base::Result<nlohmann::ordered_json> parseJsonText(std::string_view) { return base::fail("x"); }
Store::Store(std::string path, Config cfg)
    : path_(std::move(path)), current_(std::make_shared<const Config>(std::move(cfg))) {}
std::shared_ptr<const Config> Store::Get() const { return current_; }
base::Status Store::Replace(Config) { return base::fail("not implemented"); }
base::Status Store::Update(const std::function<void(Config&)>&) {
  return base::fail("not implemented");
}
std::shared_ptr<Store> NewStore(std::string path, Config cfg) {
  return std::make_shared<Store>(std::move(path), std::move(cfg));
}

}  // namespace hearthold::config
