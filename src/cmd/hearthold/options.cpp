#include "cmd/hearthold/options.h"

#include <charconv>
#include <optional>

#include "base/format.h"

namespace hearthold::cmd {

namespace {

enum class Outcome { Continue, Stop, Failed };

struct Parser {
  Options& opts;
  std::string message;

  std::optional<bool> parseBool(const std::string& v) {
    if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
    if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
    return std::nullopt;
  }

  // Parses options from args[i...]; on return `i` points at the first unparsed argument.
  Outcome parseOne(const std::vector<std::string>& args, std::size_t& i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') return Outcome::Stop;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options; it is consumed
        ++i;
        return Outcome::Stop;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      message = "bad flag syntax: " + arg;
      return Outcome::Failed;
    }
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    ++i;
    if (name == "h" || name == "help") {
      message.clear();
      return Outcome::Failed;
    }
    if (name == "purge" || name == "no-copy") {
      bool b = true;
      if (value) {
        auto parsed = parseBool(*value);
        if (!parsed) {
          message = base::format("invalid boolean value %q for -%s: parse error", *value, name);
          return Outcome::Failed;
        }
        b = *parsed;
      }
      (name == "purge" ? opts.purge : opts.no_copy) = b;
      return Outcome::Continue;
    }
    if (name != "data-dir" && name != "port" && name != "server") {
      message = "flag provided but not defined: -" + name;
      return Outcome::Failed;
    }
    if (!value) {
      if (i >= args.size()) {
        message = "flag needs an argument: -" + name;
        return Outcome::Failed;
      }
      value = args[i++];
    }
    if (name == "data-dir") {
      opts.data_dir = *value;
    } else if (name == "server") {
      opts.server = *value;
    } else {
      std::int64_t port = 0;
      const char* first = value->data();
      const char* last = first + value->size();
      if (first != last && *first == '+') ++first;
      auto [ptr, ec] = std::from_chars(first, last, port);
      if (value->empty() || ec != std::errc() || ptr != last) {
        message = base::format("invalid value %q for flag -port: parse error", *value);
        return Outcome::Failed;
      }
      opts.port = port;
    }
    return Outcome::Continue;
  }
};

}  // namespace

ParsedArgs parseInterleaved(const std::vector<std::string>& args) {
  ParsedArgs out;
  Parser parser{out.options, {}};
  std::size_t i = 0;
  while (i < args.size()) {
    // Options up to the first non-option (or a consumed "--").
    for (;;) {
      if (i >= args.size()) break;
      Outcome o = parser.parseOne(args, i);
      if (o == Outcome::Failed) {
        out.failed = true;
        out.message = parser.message;
        return out;
      }
      if (o == Outcome::Stop) break;
    }
    if (i >= args.size()) break;
    out.positionals.push_back(args[i++]);
  }
  return out;
}

}  // namespace hearthold::cmd
