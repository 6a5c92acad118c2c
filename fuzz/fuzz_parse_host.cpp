// ParseHost on any destination name. The keys it gives are the host's last labels, cut
// at label boundaries; only loopback, private IPv4 literals and "localhost" are private;
// an IPv4-mapped IPv6 address is classified as its IPv4 address.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "util/parse_host.h"

namespace {

using zq::fuzz::check;

std::size_t labels(std::string_view s) { return std::size_t(std::count(s.begin(), s.end(), '.')) + 1; }

// key is host's tail of whole labels.
bool labelTail(std::string_view host, std::string_view key) {
  if (key.size() > host.size() || host.substr(host.size() - key.size()) != key) return false;
  return key.size() == host.size() || host[host.size() - key.size() - 1] == '.';
}

bool decimalOctet(std::string_view label) {
  if (label.empty()) return false;
  unsigned value = 0;
  for (char c : label) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
    if (value > 255) return false;
  }
  return true;
}

bool ipv4Literal(std::string_view host) {
  if (labels(host) != 4) return false;
  for (std::size_t start = 0;;) {
    std::size_t dot = host.find('.', start);
    if (!decimalOctet(host.substr(start, dot == std::string_view::npos ? dot : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view host(reinterpret_cast<const char*>(data), size);
  zq::HostClass c = zq::ParseHost(host);

  if (c.host != host) {
    // Only a mapped address is rewritten, to an IPv4 literal classified like one.
    check(host.find(':') != std::string_view::npos && ipv4Literal(c.host));
    zq::HostClass v4 = zq::ParseHost(c.host);
    check(c.isPrivate == v4.isPrivate && c.dm1.empty() && c.dm2.empty());
    return 0;
  }
  if (ipv4Literal(host) || host == "localhost") {
    check(c.dm1.empty() && c.dm2.empty());
    if (host == "localhost" || host.starts_with("127.") || host.starts_with("10.")) check(c.isPrivate);
    return 0;
  }
  check(!c.isPrivate);
  const std::size_t n = labels(host);
  check(labelTail(host, c.dm1));
  check(labels(c.dm1) == std::min<std::size_t>(n, 2));
  if (n >= 4) {
    check(labelTail(host, c.dm2) && labels(c.dm2) == 3 && labelTail(c.dm2, c.dm1));
  } else {
    check(c.dm2.empty());
  }
  return 0;
}
