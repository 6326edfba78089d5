#pragma once

#include <string>
#include <string_view>

namespace hearthold::cmd {

inline constexpr std::string_view kVersion = HEARTHOLD_VERSION;
inline constexpr int kDefaultPort = 41777;

// The usage text printed to standard error (ends with a line feed).
std::string usageText();

// The host part of a URL ("https://api.example.com:8443/x" → "api.example.com").
std::string urlHost(std::string_view url);

}  // namespace hearthold::cmd
