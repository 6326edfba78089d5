#include "json/escape.h"

#include "base/text.h"

namespace hearthold::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned char c) {
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

void appendString(std::string& out, std::string_view s, const EscapeStyle& style) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      base::Utf8Char ch = base::decodeUtf8(s, i);
      if (!ch.valid) {
        if (style.escape_invalid_per_byte) {
          out += "\\ufffd";
          ++i;
        } else {
          out += "\xEF\xBF\xBD";
          i += ch.size;
        }
      } else if (style.escape_line_separators && (ch.rune == 0x2028 || ch.rune == 0x2029)) {
        out += ch.rune == 0x2028 ? "\\u2028" : "\\u2029";
        i += ch.size;
      } else {
        out.append(s.substr(i, ch.size));
        i += ch.size;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
      case '\f':
        if (style.short_backspace_formfeed) {
          out += c == '\b' ? "\\b" : "\\f";
        } else {
          appendUnicodeEscape(out, c);
        }
        break;
      case '<':
      case '>':
      case '&':
        appendUnicodeEscape(out, c);
        break;
      default:
        if (c < 0x20) {
          appendUnicodeEscape(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

}  // namespace hearthold::json
