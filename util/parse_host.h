#pragma once
// Classifies a destination host for the route decision: is it a local or private
// address, and under which shorter keys (its last two and last three labels) is it
// looked up in and learned into the block list.
#include <string>
#include <string_view>

namespace zq {

struct HostClass {
  bool isPrivate = false;
  std::string dm1;  // last two labels; the host itself for one or two labels
  std::string dm2;  // last three labels, only for four labels or more
  // The host the country test and the block list see: an IPv4-mapped IPv6 address
  // (::ffff:a.b.c.d) as its IPv4 a.b.c.d, any other host as given. Dials use the host
  // as given.
  std::string host;
};

// An IPv4 literal is exactly four labels, each a decimal number from 0 to 255:
// one or more ASCII digits (leading zeros allowed and read as decimal, so
// "010.1.2.3" is private like 10.1.2.3), no sign, no blanks. An IPv4 literal and
// "localhost" get empty dm1 and dm2; so does an IPv4-mapped IPv6 address, which is
// classified as its IPv4 address.
HostClass ParseHost(std::string_view host);

}  // namespace zq
