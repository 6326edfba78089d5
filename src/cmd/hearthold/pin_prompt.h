#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/runner.h"

namespace hearthold::cmd {

// Asks for the parent PIN; the entered text or an error.
using PinReader = std::function<base::Result<std::string>()>;

// Where readParentPIN reads: the terminal device, and a runner whose programs get that
// terminal as their standard input (for /bin/stty).
struct PinTerminal {
  std::string path = "/dev/tty";
  base::Runner& stty;
};

// Prompts "부모 PIN: " on the terminal with echo off and reads one line of at most 64
// bytes (one trailing LF, then one CR, removed). SIGINT, SIGTERM and SIGHUP cancel the
// entry. The terminal's settings are put back on every way out after echo was turned
// off; when that fails the result is an error whatever was read. Not thread-safe: it
// installs process-wide signal handlers for the duration of the call.
[[nodiscard]] base::Result<std::string> readParentPIN(const PinTerminal& terminal);

}  // namespace hearthold::cmd
