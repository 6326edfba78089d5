#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Small ASCII and white-space text helpers shared by the components.
namespace hearthold::base {

// Removes leading and trailing white space, including the Unicode spaces a pasted text
// may carry (no-break space, ideographic space …).
std::string_view trimSpace(std::string_view s);
// Removes leading and trailing ASCII white space (blank, \t, \n, \v, \f, \r) only, for
// protocol fields and tool output where other bytes are significant.
std::string_view trimASCIISpace(std::string_view s);
std::string toLowerASCII(std::string_view s);
bool equalFoldASCII(std::string_view a, std::string_view b);

// `text` with &, < and > (and " when `quotes`) written as XML/HTML character entities.
std::string escapeMarkup(std::string_view text, bool quotes = false);

inline constexpr std::uint32_t kReplacementChar = 0xFFFD;

// One character read from UTF-8 text.
struct Utf8Char {
  std::uint32_t rune = kReplacementChar;  // kReplacementChar when not valid
  // Bytes taken: the whole character, or for invalid input the longest start of a valid
  // sequence ("maximal subpart", at least one byte), so callers that substitute U+FFFD
  // per broken sequence and callers that substitute per byte read the same decoder.
  std::size_t size = 1;
  bool valid = false;
};

// Decodes the character at s[i] (i < s.size()). Overlong forms, surrogates and values
// above U+10FFFF are invalid.
Utf8Char decodeUtf8(std::string_view s, std::size_t i = 0);

// Replaces every byte of `s` that starts no valid UTF-8 character with U+FFFD; true when
// anything was replaced.
bool replaceInvalidUtf8(std::string& s);

// `text` fit to show to a person when it came from the daemon or a server: without C0 and
// C1 control characters (line breaks and escape sequences included), the bidirectional
// marks, embeddings, overrides and isolates (U+061C, U+200E/F, U+202A-E, U+2066-9) and the
// line and paragraph separators, so a name can neither fake lines nor turn the text around
// it backwards. Each broken UTF-8 sequence becomes one U+FFFD.
std::string stripControls(std::string_view text);

// The longest prefix of `text` of at most `max` bytes that does not split a UTF-8
// character (a byte that starts none counts as one character).
std::string_view cutUtf8(std::string_view text, std::size_t max);
// `text` when it fits in `max` bytes; otherwise its cut to `max` - 3 bytes followed by "…",
// so a text from a peer can go into a log line, an event or an answer at a bounded size.
std::string clipUtf8(std::string_view text, std::size_t max);

}  // namespace hearthold::base
