/*
 * Classifies a host string as a HostClass. An IPv4-mapped IPv6 address is first rewritten to its
 * dotted IPv4 form and classified again. The host is then split into dot labels, and a four-label
 * host made only of octets is judged private or not. Any other host gets its lookup keys built
 * from its trailing labels.
 */
#include "util/parse_host.h"

#include <optional>
#include <vector>

#include "util/net.h"

namespace zq {

namespace {

// Each dot yields a label, so empty labels survive: "a..b" gives {"a", "", "b"}. The views point
// into the caller's string, which must outlive the vector.
std::vector<std::string_view> splitLabels(std::string_view host) {
  std::vector<std::string_view> labels;
  for (;;) {
    size_t dot = host.find('.');
    labels.push_back(host.substr(0, dot));
    if (dot == std::string_view::npos) return labels;
    host.remove_prefix(dot + 1);
  }
}

std::optional<int> octet(std::string_view label) {
  if (label.empty()) return std::nullopt;
  int value = 0;
  for (char c : label) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // 256 fails at its last digit, and "0255" reads as 255.
    if (value > 255) return std::nullopt;  // also keeps long digit runs from overflowing
  }
  return value;
}

std::string join(const std::vector<std::string_view>& labels, size_t from) {
  std::string out;
  for (size_t i = from; i < labels.size(); ++i) {
    if (i > from) out.push_back('.');
    out.append(labels[i]);
  }
  return out;
}

// The dotted IPv4 form of an IPv4-mapped IPv6 address, in any of its text forms.
std::optional<std::string> mappedIPv4(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return std::nullopt;
  error_code ec;
  auto v6 = net::ip::make_address_v6(host, ec);
  if (ec || !v6.is_v4_mapped()) return std::nullopt;
  return net::ip::make_address_v4(net::ip::v4_mapped, v6).to_string();
}

}  // namespace

HostClass ParseHost(std::string_view host) {
  // The recursion is one level deep: the dotted form has no colon, so mappedIPv4 declines it the
  // second time.
  if (auto v4 = mappedIPv4(host)) {
    HostClass c = ParseHost(*v4);
    c.host = std::move(*v4);
    return c;
  }
  auto labels = splitLabels(host);
  if (labels.size() == 4) {
    auto a = octet(labels[0]), b = octet(labels[1]), c = octet(labels[2]), d = octet(labels[3]);
    if (a && b && c && d) {
      bool isPrivate = *a == 127 || *a == 10 || (*a == 172 && *b >= 16 && *b <= 31) || (*a == 192 && *b == 168);
      return {isPrivate, "", "", std::string(host)};
    }
  }
  if (host == "localhost") return {true, "", "", std::string(host)};
  size_t n = labels.size();
  if (n <= 2) return {false, std::string(host), "", std::string(host)};
  if (n == 3) return {false, join(labels, 1), "", std::string(host)};
  // "a.b.example.com" (n=4) gives dm1 "example.com" and dm2 "b.example.com".
  return {false, join(labels, n - 2), join(labels, n - 3), std::string(host)};
}

}  // namespace zq
