#pragma once
// The destination of every relay: echoes what it receives and checks it against the
// pattern whose seed opens the stream, so a fault on the way in is told apart from
// one on the way back.
#include <atomic>
#include <cstdint>
#include <memory>

#include "util/net.h"

namespace zq::loadfault {

struct EchoCounters {
  std::atomic<std::uint64_t> streams{0};
  std::atomic<std::uint64_t> mismatched{0};  // streams whose bytes differed from their pattern
  std::atomic<std::uint64_t> bytes{0};
};

class EchoServer {
 public:
  // Listens on 127.0.0.1 with a port the system picks; connections go round the
  // runtime's io_contexts.
  explicit EchoServer(net::io_context& context);
  std::uint16_t port() const { return port_; }
  EchoCounters& counters() { return *counters_; }

 private:
  std::shared_ptr<tcp::acceptor> acceptor_;
  std::shared_ptr<EchoCounters> counters_;
  std::uint16_t port_ = 0;
};

}  // namespace zq::loadfault
