#pragma once
#include "util/tcp_server.h"

namespace zq::zqld {

class context;

// The SOCKS5 front end.
class sockServer : public TCPHandler {
 public:
  explicit sockServer(context* ctx) : context_(ctx) {}
  awaitable<void> Handle(tcp::socket conn) override;

 private:
  context* context_;
};

}  // namespace zq::zqld
