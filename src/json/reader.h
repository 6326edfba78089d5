#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "json/value.h"

namespace hearthold::json {

// Parses one JSON text (RFC 8259; invalid UTF-8 inside strings is a syntax error). A key
// repeated in an object keeps its last value *and* its last position, which is what
// case-insensitive matching in document order needs. Errors carry the parser's message
// (e.g. "parse error at line 1, column 2: syntax error while parsing value - ...") and
// the code kSyntaxError; nothing is thrown.
[[nodiscard]] base::Result<Value> parseText(std::string_view text);

// Whether the objects and lists of a JSON text nest at most `max` deep (strings are skipped,
// so brackets inside them do not count). Checked before parsing a peer's text, so a hostile
// body of nested brackets never reaches the parser.
bool depthWithin(std::string_view text, std::size_t max);

}  // namespace hearthold::json
