#pragma once
// The line's stream-cipher endpoint: takes the client's IV and request header, checks
// the token, dials the destination it names and relays both ways under the cipher.
#include <memory>
#include <optional>
#include <string>

#include "streamcipher/cipher.h"
#include "util/net.h"

namespace zq::line {

struct streamEndpointConfig {
  std::shared_ptr<streamcipher::Cipher> cipher;  // the template; each client gets a Copy
  std::string token;
  std::optional<std::string> mapTo;  // "host:port" dialled in place of every destination
};

// Accepts until the acceptor is closed; each client on the next event loop of the
// Runtime that made the acceptor's (else on a strand of its own).
awaitable<void> serveStream(tcp::acceptor acceptor, std::shared_ptr<const streamEndpointConfig> config);

}  // namespace zq::line
