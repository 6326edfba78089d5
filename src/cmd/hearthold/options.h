#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hearthold::cmd {

// The five options every command accepts (a command ignores those it does not use).
struct Options {
  std::string data_dir;
  std::int64_t port = 0;
  bool purge = false;
  bool no_copy = false;
  std::string server;
};

// Result of parsing the arguments after the command.
struct ParsedArgs {
  Options options;
  std::vector<std::string> positionals;
  // Set when parsing failed: the one-line message to print before the usage text
  // (empty for a help option, which prints only the usage text).
  bool failed = false;
  std::string message;
};

// Parses options and positional arguments in any order: options are read until the first
// argument that is not one, that argument becomes the next positional, and the rest is
// parsed again. A lone "--" ends option parsing for the argument right after it only.
// Options take one or two dashes, a value as the next argument or after "=", and booleans
// take no value or "=true"/"=false".
ParsedArgs parseInterleaved(const std::vector<std::string>& args);

}  // namespace hearthold::cmd
