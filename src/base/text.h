#pragma once

#include <string>
#include <string_view>

// Small ASCII and white-space text helpers shared by the components.
namespace hearthold::base {

// Removes leading and trailing white space, including the Unicode spaces a pasted text
// may carry (no-break space, ideographic space …).
std::string_view trimSpace(std::string_view s);
std::string toLowerASCII(std::string_view s);
bool equalFoldASCII(std::string_view a, std::string_view b);

}  // namespace hearthold::base
