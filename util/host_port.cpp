/*
 * Parses and builds host:port texts and resolves a listen address into one endpoint. SplitHostPort
 * finds the port after the last colon and accepts a colon in the host only inside brackets.
 * ResolveTCPAddr splits first, checks the port, then asks a blocking resolver and takes the first
 * IPv4 result when there is one.
 */
#include "util/host_port.h"

#include <charconv>

namespace zq {

namespace {
Error addrError(std::string_view why, std::string_view text) {
  return Error::Text(Sprintf("address %s: %s", text, why));
}
}  // namespace

std::pair<HostPort, Error> SplitHostPort(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return {{}, addrError("missing port in address", text)};
  std::string_view host;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) return {{}, addrError("missing ']' in address", text)};
    // The port's colon must directly follow the ']': for "[::1]" the last colon lies inside the
    // brackets and nothing follows ']', so this reports a missing port.
    if (close + 1 != colon) {
      return {{}, addrError(close + 1 == text.size() ? "missing port in address" : "missing ']' in address",
                            text)};
    }
    host = text.substr(1, close - 1);
  } else {
    host = text.substr(0, colon);
    // An unbracketed host may hold no colon: "::1:80" is refused here.
    if (host.find(':') != std::string_view::npos) return {{}, addrError("too many colons in address", text)};
  }
  return {{std::string(host), std::string(text.substr(colon + 1))}, {}};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out.append(":").append(port);
}

std::string EndpointText(const tcp::endpoint& ep) {
  return JoinHostPort(ep.address().to_string(), std::to_string(ep.port()));
}

std::pair<tcp::endpoint, Error> ResolveTCPAddr(std::string_view text) {
  auto [hp, err] = SplitHostPort(text);
  if (err) return {{}, err};

  unsigned port = 0;
  auto [end, ec] = std::from_chars(hp.port.data(), hp.port.data() + hp.port.size(), port);
  // A port such as "http" is not numeric and goes to the resolver as a service name.
  bool numeric = !hp.port.empty() && ec == std::errc() && end == hp.port.data() + hp.port.size();
  if (numeric && port > 65535) return {{}, addrError("invalid port", text)};

  if (hp.host.empty()) {
    if (numeric) return {tcp::endpoint(net::ip::address_v4::any(), port), {}};
    hp.host = "0.0.0.0";
  }
  error_code rc;
  // A private io_context exists only for this synchronous resolve, which blocks the calling
  // thread.
  net::io_context ioc;
  tcp::resolver resolver(ioc);
  auto results = resolver.resolve(hp.host, hp.port, numeric ? tcp::resolver::numeric_service : tcp::resolver::flags(),
                                  rc);
  if (rc) return {{}, Error(rc, Sprintf("lookup %s: %s", hp.host, rc.message()))};
  for (const auto& r : results) {
    if (r.endpoint().address().is_v4()) return {r.endpoint(), {}};
  }
  // When no result is IPv4, the first result is taken, and with no results at all the look-up
  // fails.
  if (results.empty()) return {{}, Error::Text(Sprintf("lookup %s: no such host", hp.host))};
  return {results.begin()->endpoint(), {}};
}

}  // namespace zq
