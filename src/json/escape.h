#pragma once

#include <string>
#include <string_view>

namespace hearthold::json {

// How a text is written as a JSON string. Both forms escape quotes, backslashes, control
// characters and <, > and & (\u003c, \u003e, \u0026, so a text never closes a script
// element of a page that embeds it); they differ where their readers long saw different
// bytes.
struct EscapeStyle {
  // \b and \f rather than \u0008 and \u000c.
  bool short_backspace_formfeed = false;
  // U+2028 and U+2029 as \u2028 and \u2029 (they end a line in JavaScript source).
  bool escape_line_separators = true;
  // Invalid UTF-8: true writes the escape \ufffd for every byte that starts no valid
  // character; false writes the character U+FFFD once per broken sequence.
  bool escape_invalid_per_byte = true;
};

// API answers (compact bodies).
inline constexpr EscapeStyle kAnswerStyle{};
// config.json and the other files the daemon writes.
inline constexpr EscapeStyle kFileStyle{.short_backspace_formfeed = true,
                                        .escape_line_separators = false,
                                        .escape_invalid_per_byte = false};

// Appends `s` to `out` as a quoted JSON string.
void appendString(std::string& out, std::string_view s, const EscapeStyle& style = kAnswerStyle);

}  // namespace hearthold::json
