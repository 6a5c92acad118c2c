#pragma once
// host:port texts as the daemon writes and reads them: "127.0.0.1:9578", "[::1]:80".
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/format.h"
#include "util/net.h"

namespace zq {

struct HostPort {
  std::string host;
  std::string port;
};

// Splits "host:port", "[v6]:port" or ":port". The error texts name the address.
std::pair<HostPort, Error> SplitHostPort(std::string_view text);

// host and port joined, with brackets around a host that holds a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);

// The text form of an endpoint: "1.2.3.4:80" or "[::1]:80".
std::string EndpointText(const tcp::endpoint& ep);

// Resolves a listen address once, blocking the calling thread; a host name takes
// its first IPv4 address when it has one, an empty host means every address.
std::pair<tcp::endpoint, Error> ResolveTCPAddr(std::string_view text);

}  // namespace zq
