/*
 * Declares the SOCKS5 front end: a TCP handler that shares the daemon's context and checks hosts
 * against its block list.
 */
#pragma once
#include <string>

#include "util/parse_host.h"
#include "util/tcp_server.h"

namespace zq::zqld {

class context;

// The SOCKS5 front end.
class sockServer : public TCPHandler {
 public:
  explicit sockServer(context* ctx) : context_(ctx) {}
  awaitable<void> Handle(tcp::socket conn) override;

 private:
  bool listed(const std::string& host, const HostClass& hc) const;

  context* context_;
};

}  // namespace zq::zqld
