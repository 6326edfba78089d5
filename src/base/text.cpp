#include "base/text.h"

#include <cstdint>

namespace hearthold::base {

namespace {

bool isSpaceRune(std::uint32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Length of the white-space character at the start of `s`, or 0.
std::size_t leadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  Utf8Char c = decodeUtf8(s);
  return c.valid && isSpaceRune(c.rune) ? c.size : 0;
}

// Length of the white-space character at the end of `s`, or 0.
std::size_t trailingSpace(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    std::string_view tail = s.substr(s.size() - n);
    if (leadingSpace(tail) == n) return n;
  }
  return 0;
}

bool isHiddenControl(std::uint32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return true;
  switch (r) {
    case 0x061C:
    case 0x200E:
    case 0x200F:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
  }
}

}  // namespace

Utf8Char decodeUtf8(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  if (c < 0x80) return {c, 1, true};
  std::size_t need;
  std::uint32_t rune;
  // The allowed range of the second byte excludes overlong forms, surrogates and values
  // beyond U+10FFFF; later bytes are plain continuation bytes.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    rune = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    rune = c & 0x0Fu;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    rune = c & 0x07u;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {kReplacementChar, k, false};
    std::uint8_t d = b(i + k);
    if (d < lo || d > hi) return {kReplacementChar, k, false};
    lo = 0x80;
    hi = 0xBF;
    rune = rune << 6 | (d & 0x3Fu);
  }
  return {rune, need + 1, true};
}

std::string_view trimSpace(std::string_view s) {
  while (std::size_t n = leadingSpace(s)) s.remove_prefix(n);
  while (std::size_t n = trailingSpace(s)) s.remove_suffix(n);
  return s;
}

std::string_view trimASCIISpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

bool replaceInvalidUtf8(std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  if (i == s.size()) return false;
  std::string out(s, 0, i);
  bool replaced = false;
  while (i < s.size()) {
    Utf8Char c = decodeUtf8(s, i);
    if (c.valid) {
      out.append(s, i, c.size);
      i += c.size;
    } else {
      out += "\xEF\xBF\xBD";
      replaced = true;
      ++i;
    }
  }
  if (replaced) s = std::move(out);
  return replaced;
}

std::string stripControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    Utf8Char c = decodeUtf8(text, i);
    if (!c.valid) {
      out += "\xEF\xBF\xBD";
    } else if (!isHiddenControl(c.rune)) {
      out.append(text, i, c.size);
    }
    i += c.size;
  }
  return out;
}

std::string_view cutUtf8(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // Walk whole sequences; a stray byte counts as one, so the cut never lands inside a
  // valid character and never needs more than one pass.
  std::size_t end = 0;
  while (end < text.size()) {
    Utf8Char c = decodeUtf8(text, end);
    std::size_t n = c.valid ? c.size : 1;
    if (end + n > max) break;
    end += n;
  }
  return text.substr(0, end);
}

std::string clipUtf8(std::string_view text, std::size_t max) {
  constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  if (text.size() <= max) return std::string(text);
  if (max < kEllipsis.size()) return std::string(cutUtf8(text, max));
  return std::string(cutUtf8(text, max - kEllipsis.size())) + std::string(kEllipsis);
}

std::string toLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string escapeMarkup(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += quotes ? "&quot;" : "\"";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace hearthold::base
