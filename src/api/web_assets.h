#pragma once

#include <optional>
#include <string_view>

namespace hearthold::api {

// The files of src/api/web/ ("index.html", "settings.html", "tokens.css") compiled into
// the program. The data is static and lives as long as the program; nullopt for any
// other name.
std::optional<std::string_view> embeddedFile(std::string_view name);

}  // namespace hearthold::api
