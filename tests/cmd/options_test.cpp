#include "cmd/hearthold/options.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/format.h"
#include "cmd/hearthold/cli.h"
#include "cmd/hearthold/platform.h"
#include "cmd/hearthold/usage.h"

namespace hearthold::cmd {
namespace {

using Args = std::vector<std::string>;

TEST(ParseInterleaved, OptionsAndPositionalsInAnyOrder) {
  struct Case {
    Args args;
    Args positionals;
    std::string server;
    std::int64_t port;
  };
  Case cases[] = {
      {{"123456", "--server", "https://a.example"}, {"123456"}, "https://a.example", 0},
      {{"--server", "https://a.example", "123456"}, {"123456"}, "https://a.example", 0},
      {{"-server=https://a.example", "123456", "-port", "8080"},
       {"123456"},
       "https://a.example",
       8080},
      {{"a", "b", "--port=-3"}, {"a", "b"}, "", -3},
      // "--" protects only the argument right after it.
      {{"--", "--port", "--port", "7"}, {"--port"}, "", 7},
      {{"--"}, {}, "", 0},
      {{"-"}, {"-"}, "", 0},
      {{}, {}, "", 0},
  };
  for (const auto& c : cases) {
    ParsedArgs p = parseInterleaved(c.args);
    ASSERT_FALSE(p.failed) << p.message;
    EXPECT_EQ(p.positionals, c.positionals);
    EXPECT_EQ(p.options.server, c.server);
    EXPECT_EQ(p.options.port, c.port);
  }
}

TEST(ParseInterleaved, BooleansTakeNoValueOrAnExplicitOne) {
  EXPECT_TRUE(parseInterleaved({"--purge"}).options.purge);
  EXPECT_TRUE(parseInterleaved({"-purge=true"}).options.purge);
  EXPECT_FALSE(parseInterleaved({"--purge=false"}).options.purge);
  EXPECT_TRUE(parseInterleaved({"--no-copy"}).options.no_copy);
  // A boolean never swallows the next argument.
  ParsedArgs p = parseInterleaved({"--purge", "false"});
  EXPECT_TRUE(p.options.purge);
  EXPECT_EQ(p.positionals, Args{"false"});
}

TEST(ParseInterleaved, Failures) {
  struct Case {
    Args args;
    std::string message;
  };
  Case cases[] = {
      {{"-h"}, ""},
      {{"x", "--help"}, ""},
      {{"--bogus"}, "flag provided but not defined: -bogus"},
      {{"--port"}, "flag needs an argument: -port"},
      {{"--port", "abc"}, "invalid value \"abc\" for flag -port: parse error"},
      {{"--purge=maybe"}, "invalid boolean value \"maybe\" for -purge: parse error"},
      {{"---port=1"}, "bad flag syntax: ---port=1"},
  };
  for (const auto& c : cases) {
    ParsedArgs p = parseInterleaved(c.args);
    EXPECT_TRUE(p.failed) << c.args.front();
    EXPECT_EQ(p.message, c.message);
  }
}

TEST(ResolveDataDir, Precedence) {
  ::setenv("HEARTHOLD_DATA_DIR", "/env/dir", 1);
  EXPECT_EQ(resolveDataDir("/flag/dir"), "/flag/dir");
  EXPECT_EQ(resolveDataDir(""), "/env/dir");
  ::setenv("HEARTHOLD_DATA_DIR", "", 1);
  EXPECT_EQ(resolveDataDir(""), defaultDataDir());
  ::unsetenv("HEARTHOLD_DATA_DIR");
  EXPECT_EQ(resolveDataDir(""), defaultDataDir());
}

TEST(ResolveDataDir, DefaultIsTheInstalledServicesDirectory) {
#ifdef __APPLE__
  EXPECT_EQ(defaultDataDir(), "/Library/Application Support/Hearthold");
#else
  EXPECT_EQ(defaultDataDir(), "/var/lib/hearthold");
#endif
  EXPECT_NE(usageText().find(base::format("또는 %s)\n", defaultDataDir())), std::string::npos);
}

}  // namespace
}  // namespace hearthold::cmd
