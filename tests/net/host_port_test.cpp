#include "net/host_port.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>

#include "net/asio_error.h"

namespace hearthold::net {
namespace {

TEST(SplitHostPort, AcceptsNamesV4AndBracketedV6) {
  struct Case {
    std::string text, host;
    std::uint16_t port;
  } cases[] = {
      {"127.0.0.1:53", "127.0.0.1", 53},
      {"[::1]:5353", "::1", 5353},
      {"localhost:0", "localhost", 0},
      {":41777", "", 41777},
      {"[fe80::1%lo]:65535", "fe80::1%lo", 65535},
  };
  for (const auto& c : cases) {
    auto hp = splitHostPort(c.text);
    ASSERT_TRUE(hp) << c.text;
    EXPECT_EQ(hp->host, c.host) << c.text;
    EXPECT_EQ(hp->port, c.port) << c.text;
  }
}

TEST(SplitHostPort, RefusesWithAReasonCode) {
  struct Case {
    std::string text, code;
  } cases[] = {
      {"127.0.0.1", "missing_port"}, {"[::1]", "missing_port"},   {"::1:53", "too_many_colons"},
      {"h:", "invalid_port"},        {"h:65536", "invalid_port"}, {"h:+53", "invalid_port"},
      {"h: 53", "invalid_port"},     {"h:53x", "invalid_port"},   {"h:-0", "invalid_port"},
  };
  for (const auto& c : cases) {
    auto hp = splitHostPort(c.text);
    ASSERT_FALSE(hp) << c.text;
    EXPECT_EQ(hp.error().code(), c.code) << c.text;
  }
}

TEST(FromAsio, SystemErrorsKeepErrnoOthersKeepTheirText) {
  auto sys = fromAsio("listen tcp 127.0.0.1:1: bind",
                      boost::system::error_code(EADDRINUSE, boost::system::system_category()));
  EXPECT_EQ(sys.message(), "listen tcp 127.0.0.1:1: bind: address already in use");
  EXPECT_TRUE(base::hasErrno(sys, EADDRINUSE));

  auto eof =
      fromAsio("dns: tcp read", boost::asio::error::make_error_code(boost::asio::error::eof));
  EXPECT_EQ(eof.message(), "dns: tcp read: End of file");
  EXPECT_EQ(eof.sysErrno(), 0);
}

}  // namespace
}  // namespace hearthold::net
