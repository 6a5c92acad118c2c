/*
 * Table-drives ParseHost over IPv4 literals, strings that only resemble them, plain names and IPv6
 * forms, checking the private flag, the dm1 and dm2 suffixes and the host it keeps. The tables
 * show that IPv4 literals get empty suffixes. Any other text gets dm1 as its last two
 * dot-separated labels, and dm2 as its last three only once there are four or more labels.
 */
#include "util/parse_host.h"

#include <gtest/gtest.h>

namespace zq {
namespace {

struct Case {
  const char* host;
  bool isPrivate;
  const char* dm1;
  const char* dm2;
};

// Lets GoogleTest print each parameter as its quoted host in failure messages, instead of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << '"' << c.host << '"'; }

class ParseHostTable : public ::testing::TestWithParam<Case> {};

TEST_P(ParseHostTable, Classifies) {
  const Case& c = GetParam();
  HostClass got = ParseHost(c.host);
  EXPECT_EQ(got.isPrivate, c.isPrivate) << "host: " << c.host;
  EXPECT_EQ(got.dm1, c.dm1) << "host: " << c.host;
  EXPECT_EQ(got.dm2, c.dm2) << "host: " << c.host;
  // Outside IPv4-mapped IPv6 input, the host comes back unchanged.
  EXPECT_EQ(got.host, c.host);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Ipv4Literals, ParseHostTable, ::testing::Values(
    Case{"10.1.2.3", true, "", ""},
    Case{"127.0.0.1", true, "", ""},
    Case{"172.16.0.1", true, "", ""},
    Case{"172.20.0.1", true, "", ""},
    Case{"172.31.255.255", true, "", ""},
    Case{"192.168.1.1", true, "", ""},
    Case{"172.15.0.1", false, "", ""},
    Case{"172.32.0.1", false, "", ""},
    Case{"192.0.2.1", false, "", ""},
    Case{"168.1.1.1", false, "", ""},
    Case{"192.169.1.1", false, "", ""},
    Case{"0.0.0.0", false, "", ""},
    Case{"255.255.255.255", false, "", ""},
    // Leading zeros are still decimal numbers.
    Case{"010.1.2.3", true, "", ""},
    Case{"001.2.3.4", false, "", ""}));

// Out-of-range, signed, blank-padded, empty or over-long octets and the wrong count of parts are
// not IPv4, so they are split as names; for example "10.1.2" gives dm1 "1.2" and no dm2.
INSTANTIATE_TEST_SUITE_P(NotIpv4Literals, ParseHostTable, ::testing::Values(
    Case{"1.2.3.256", false, "3.256", "2.3.256"},
    Case{"10.1.2.-3", false, "2.-3", "1.2.-3"},
    Case{"10.1.2.+3", false, "2.+3", "1.2.+3"},
    Case{"10.1.2. 3", false, "2. 3", "1.2. 3"},
    Case{"10.1..3", false, ".3", "1..3"},
    Case{"10.1.2.99999999999", false, "2.99999999999", "1.2.99999999999"},
    Case{"10.1.2", false, "1.2", ""},
    Case{"10.1.2.3.4", false, "3.4", "2.3.4"}));

// Only lowercase "localhost" with no trailing dot counts as private, and empty labels still count
// as labels.
INSTANTIATE_TEST_SUITE_P(Names, ParseHostTable, ::testing::Values(
    Case{"localhost", true, "", ""},
    Case{"LOCALHOST", false, "LOCALHOST", ""},
    Case{"localhost.", false, "localhost.", ""},
    Case{"", false, "", ""},
    Case{"com", false, "com", ""},
    Case{"example.com", false, "example.com", ""},
    Case{"a.b.c", false, "b.c", ""},
    Case{"a.b.c.d", false, "c.d", "b.c.d"},
    Case{"a.b.c.d.e", false, "d.e", "c.d.e"},
    Case{"a..c", false, ".c", ""},
    Case{"trailing.dot.", false, "dot.", ""},
    Case{"...", false, ".", ".."}));
// clang-format on

// An IPv4-mapped IPv6 address is classified as its IPv4 address, in whatever text form
// it comes; another IPv6 address stays as given.
TEST(ParseHostMapped, ClassifiedAsTheIPv4Address) {
  struct {
    const char* host;
    const char* classified;
    bool isPrivate;
    const char* dm1;
  } cases[] = {
      {"::ffff:10.0.0.1", "10.0.0.1", true, ""},
      {"::ffff:127.0.0.1", "127.0.0.1", true, ""},
      {"::ffff:192.168.1.1", "192.168.1.1", true, ""},
      {"::ffff:1.0.1.1", "1.0.1.1", false, ""},
      {"::FFFF:a00:1", "10.0.0.1", true, ""},
      {"0:0:0:0:0:ffff:172.20.0.1", "172.20.0.1", true, ""},
      {"::1", "::1", false, "::1"},
  };
  // dm2 stays empty for every case: the mapped ones classify as IPv4 literals, and "::1" has no
  // dots, so its whole text becomes dm1.
  for (const auto& c : cases) {
    HostClass got = ParseHost(c.host);
    EXPECT_EQ(got.host, c.classified) << c.host;
    EXPECT_EQ(got.isPrivate, c.isPrivate) << c.host;
    EXPECT_EQ(got.dm1, c.dm1) << c.host;
    EXPECT_EQ(got.dm2, "") << c.host;
  }
}

}  // namespace
}  // namespace zq
