#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace hearthold::wire {

// A parent session as issued by POST /api/unlock and the first POST /api/pin.
struct TokenResponse {
  std::string token;       // 64 lowercase hex characters
  std::string expires_at;  // API time text
};

std::string encode(const TokenResponse& t);
// Both keys required as texts; others ignored.
[[nodiscard]] base::Result<TokenResponse> decodeToken(std::string_view text);

}  // namespace hearthold::wire
