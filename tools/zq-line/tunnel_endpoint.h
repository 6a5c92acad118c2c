#pragma once
// The line's tunnel endpoint: decrypts the proxy-form request, checks its token header,
// answers a CONNECT itself and then relays raw, or sends an absolute-URI request on to
// its destination and streams the answer back, all encrypted.
#include <memory>
#include <optional>
#include <string>

#include "util/net.h"

namespace zq::line {

struct tunnelEndpointConfig {
  std::string method;  // "rc4" or "aes-256-cfb"
  std::string secret;
  std::string token;
  std::optional<std::string> mapTo;  // "host:port" dialled in place of every destination
};

// Accepts until the acceptor is closed; each client on the next event loop of the
// Runtime that made the acceptor's (else on a strand of its own).
awaitable<void> serveTunnel(tcp::acceptor acceptor, std::shared_ptr<const tunnelEndpointConfig> config);

}  // namespace zq::line
