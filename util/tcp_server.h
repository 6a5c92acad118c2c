#pragma once
#include <memory>
#include <string>

#include "util/error.h"

#include "util/net.h"

namespace zq {

// A TCP front end. Handle owns the connection from the call on and closes it.
class TCPHandler {
 public:
  virtual ~TCPHandler() = default;
  virtual awaitable<void> Handle(tcp::socket conn) = 0;
};

// Accepts on `listener` until it is closed; each connection gets a strand and a task
// of its own. Runs on the listener's executor.
awaitable<void> TCPServer(tcp::acceptor& listener, TCPHandler& handler, std::string protoName);

// Opens a listener on `ep` (address reuse as usual for servers); the error names the step.
std::pair<std::unique_ptr<tcp::acceptor>, Error> Listen(net::any_io_executor ex, const tcp::endpoint& ep);

}  // namespace zq
