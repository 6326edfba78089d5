#include "base/format.h"

#include <cinttypes>
#include <cstdio>
#include <optional>

#include "base/text.h"

namespace hearthold::base {

namespace {

struct Spec {
  bool minus = false;
  bool zero = false;
  bool plus = false;
  int width = -1;
  int precision = -1;
};

std::string pad(std::string s, const Spec& spec, bool numeric) {
  if (spec.width < 0) return s;
  // Width counts characters, not bytes.
  std::size_t chars = 0;
  for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
  if (static_cast<int>(chars) >= spec.width) return s;
  std::size_t fill = static_cast<std::size_t>(spec.width) - chars;
  if (spec.minus) return s + std::string(fill, ' ');
  if (spec.zero && numeric) {
    std::size_t sign = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    return s.substr(0, sign) + std::string(fill, '0') + s.substr(sign);
  }
  return std::string(fill, ' ') + s;
}

std::string natural(const FmtArg& a);

std::string listForm(const FmtArg& a, bool quoted) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : a.items()) {
    if (!first) out += ' ';
    first = false;
    out += quoted && item.kind() == FmtArg::Kind::Text ? quote(item.text()) : natural(item);
  }
  return out + "]";
}

std::string floatForm(double v, int precision, char verb) {
  char buf[64];
  if (verb == 'f') {
    std::snprintf(buf, sizeof buf, "%.*f", precision < 0 ? 6 : precision, v);
  } else {
    std::snprintf(buf, sizeof buf, "%.*g", precision < 0 ? 17 : precision, v);
  }
  return buf;
}

std::string natural(const FmtArg& a) {
  switch (a.kind()) {
    case FmtArg::Kind::Int: return std::to_string(a.asInt());
    case FmtArg::Kind::Uint: return std::to_string(a.asUint());
    case FmtArg::Kind::Float: {
      // Shortest form that reads back the same, like Go's %v.
      for (int p = 1; p <= 17; ++p) {
        std::string s = floatForm(a.asFloat(), p, 'g');
        if (std::strtod(s.c_str(), nullptr) == a.asFloat()) return s;
      }
      return floatForm(a.asFloat(), 17, 'g');
    }
    case FmtArg::Kind::Bool: return a.asBool() ? "true" : "false";
    case FmtArg::Kind::Text:
    case FmtArg::Kind::Err: return a.text();
    case FmtArg::Kind::List: return listForm(a, false);
  }
  return {};
}

std::string render(char verb, const Spec& spec, const FmtArg& a) {
  switch (verb) {
    case 'd':
      if (a.kind() == FmtArg::Kind::Int || a.kind() == FmtArg::Kind::Uint) {
        std::string s = natural(a);
        if (spec.plus && a.kind() == FmtArg::Kind::Int && a.asInt() >= 0) s = "+" + s;
        return pad(s, spec, true);
      }
      if (a.kind() == FmtArg::Kind::List) return pad(listForm(a, false), spec, false);
      return "%!d(" + natural(a) + ")";
    case 'x': {
      char buf[32];
      if (a.kind() == FmtArg::Kind::Int) {
        std::int64_t v = a.asInt();
        std::snprintf(buf, sizeof buf, v < 0 ? "-%" PRIx64 : "%" PRIx64,
                      static_cast<std::uint64_t>(v < 0 ? -v : v));
        return pad(buf, spec, true);
      }
      if (a.kind() == FmtArg::Kind::Uint) {
        std::snprintf(buf, sizeof buf, "%" PRIx64, a.asUint());
        return pad(buf, spec, true);
      }
      std::string out;
      static const char* hex = "0123456789abcdef";
      for (unsigned char c : a.text()) {
        out += hex[c >> 4];
        out += hex[c & 15];
      }
      return pad(out, spec, false);
    }
    case 'f':
    case 'g':
      if (a.kind() == FmtArg::Kind::Float) return pad(floatForm(a.asFloat(), spec.precision, verb), spec, true);
      if (a.kind() == FmtArg::Kind::Int) return pad(floatForm(static_cast<double>(a.asInt()), spec.precision, verb), spec, true);
      return "%!" + std::string(1, verb) + "(" + natural(a) + ")";
    case 't':
      if (a.kind() == FmtArg::Kind::Bool) return pad(natural(a), spec, false);
      return "%!t(" + natural(a) + ")";
    case 'q':
      if (a.kind() == FmtArg::Kind::List) return pad(listForm(a, true), spec, false);
      return pad(quote(natural(a)), spec, false);
    case 's':
    case 'v':
    case 'w':
      return pad(natural(a), spec, false);
    default:
      return "%!" + std::string(1, verb) + "(" + natural(a) + ")";
  }
}

// Characters shown escaped even though they are valid: C1 controls, invisible format
// characters, line/paragraph separators and private or unassigned planes' specials.
bool printableRune(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp <= 0xA0) return false;
  if (cp == 0xAD) return false;
  if ((cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F)) return false;
  if (cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB) || cp == 0xFFFE || cp == 0xFFFF) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;
  if (cp >= 0xF0000) return false;
  return true;
}

}  // namespace

std::string quote(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    Utf8Char rune = decodeUtf8(text, i);
    if (!rune.valid) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      ++i;
      continue;
    }
    char32_t cp = rune.rune;
    std::size_t len = rune.size;
    if (cp == '"') out += "\\\"";
    else if (cp == '\\') out += "\\\\";
    else if (printableRune(cp)) out.append(text.substr(i, len));
    else if (cp == '\a') out += "\\a";
    else if (cp == '\b') out += "\\b";
    else if (cp == '\f') out += "\\f";
    else if (cp == '\n') out += "\\n";
    else if (cp == '\r') out += "\\r";
    else if (cp == '\t') out += "\\t";
    else if (cp == '\v') out += "\\v";
    else {
      char buf[16];
      if (cp < 0x80) std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      else if (cp < 0x10000) std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      else std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
      out += buf;
    }
    i += len;
  }
  out += '"';
  return out;
}

namespace {
std::string formatImpl(std::string_view fmt, const std::vector<FmtArg>& args, const Error** wrapped) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec spec;
    std::size_t j = i + 1;
    for (; j < fmt.size(); ++j) {
      if (fmt[j] == '-') spec.minus = true;
      else if (fmt[j] == '0') spec.zero = true;
      else if (fmt[j] == '+') spec.plus = true;
      else break;
    }
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
      spec.width = (spec.width < 0 ? 0 : spec.width) * 10 + (fmt[j] - '0');
      ++j;
    }
    if (j < fmt.size() && fmt[j] == '.') {
      ++j;
      spec.precision = 0;
      while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
        spec.precision = spec.precision * 10 + (fmt[j] - '0');
        ++j;
      }
    }
    if (j >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = fmt[j];
    i = j;
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FmtArg& a = args[next++];
    if (verb == 'w' && wrapped != nullptr && a.kind() == FmtArg::Kind::Err && *wrapped == nullptr) {
      *wrapped = &a.error();
    }
    out += render(verb, spec, a);
  }
  return out;
}
}  // namespace

std::string formatArgs(std::string_view fmt, const std::vector<FmtArg>& args) {
  return formatImpl(fmt, args, nullptr);
}

Error errorfArgs(std::string_view fmt, const std::vector<FmtArg>& args) {
  const Error* cause = nullptr;
  std::string message = formatImpl(fmt, args, &cause);
  if (cause != nullptr) return Error::wrapping(std::move(message), *cause);
  return Error(std::move(message));
}

}  // namespace hearthold::base
