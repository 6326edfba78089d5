#pragma once

#include <string>
#include <string_view>

namespace hearthold::notify {

// `s` without leading and trailing blanks, tabs, line feeds and carriage returns.
std::string trimSpace(std::string_view s);

}  // namespace hearthold::notify
