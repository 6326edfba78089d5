#include "notify/strings.h"

#include "base/text.h"

namespace hearthold::notify {

std::string trimSpace(std::string_view s) { return std::string(base::trimASCIISpace(s)); }

}  // namespace hearthold::notify
