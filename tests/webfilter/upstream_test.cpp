#include "webfilter/upstream.h"

#include <gtest/gtest.h>

namespace hearthold::webfilter {
namespace {

TEST(ParseUpstream, IpAddressesWithPortsOnly) {
  auto v4 = parseUpstream("192.0.2.7:53");
  ASSERT_FALSE(v4.error);
  EXPECT_FALSE(v4.v6);
  EXPECT_EQ((std::array<std::uint8_t, 4>{v4.ip[0], v4.ip[1], v4.ip[2], v4.ip[3]}),
            (std::array<std::uint8_t, 4>{192, 0, 2, 7}));
  EXPECT_EQ(v4.port, 53);

  auto v6 = parseUpstream("[2001:db8::1]:5353");
  ASSERT_FALSE(v6.error);
  EXPECT_TRUE(v6.v6);
  EXPECT_EQ(v6.ip[0], 0x20);
  EXPECT_EQ(v6.ip[15], 0x01);
  EXPECT_EQ(v6.port, 5353);

  struct Case {
    std::string addr, message;
  } bad[] = {
      {"192.0.2.7", "dns: upstream: address 192.0.2.7: missing port"},
      {"dns.example:53", "dns: upstream \"dns.example:53\" is not an IP address with a port"},
      {"1.2.3.4:99999", "dns: upstream: address 1.2.3.4:99999: invalid port"},
  };
  for (const auto& c : bad) {
    auto u = parseUpstream(c.addr);
    ASSERT_TRUE(u.error) << c.addr;
    EXPECT_EQ(u.error->message(), c.message);
    EXPECT_EQ(u.addr, c.addr);
  }
}

TEST(ValidReply, MatchesIdDirectionAndQuestion) {
  const auto raw = BuildQuery(0x1234, "example.com", kTypeA);
  auto query = ParseQuery(raw);
  ASSERT_TRUE(query);
  auto reply = NXDomainResponse(*query, raw);
  auto otherName = NXDomainResponse(*ParseQuery(BuildQuery(0x1234, "example.org", kTypeA)),
                                    BuildQuery(0x1234, "example.org", kTypeA));
  auto otherType = NXDomainResponse(*ParseQuery(BuildQuery(0x1234, "example.com", kTypeAAAA)),
                                    BuildQuery(0x1234, "example.com", kTypeAAAA));
  auto otherId = reply;
  otherId[1] ^= 1;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> reply;
    const Query* query;
    bool want;
  } cases[] = {
      {"answer", reply, &*query, true},
      {"query echoed back", raw, &*query, false},
      {"other id", otherId, &*query, false},
      {"other name", otherName, &*query, false},
      {"other type", otherType, &*query, false},
      {"other name, unparsed query", otherName, nullptr, true},
      {"short", {reply.begin(), reply.begin() + 11}, nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(validReply(c.reply, raw, c.query), c.want) << c.name;
}

}  // namespace
}  // namespace hearthold::webfilter
