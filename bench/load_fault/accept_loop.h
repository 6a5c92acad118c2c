// The accept loop of the load program's own servers: each connection is handed to
// `serve` on a runtime thread of its own.
#pragma once

#include <chrono>
#include <memory>

#include "util/net.h"
#include "util/runtime.h"
#include "util/spawn.h"

namespace zq::loadfault {

template <class Serve>
awaitable<void> acceptLoop(std::shared_ptr<tcp::acceptor> acceptor, Serve serve, const char* name) {
  for (;;) {
    auto [ec, s] = co_await acceptor->async_accept(connectionExecutor(acceptor->get_executor()), asTuple);
    if (ec == net::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors and the like: the client sees it; do not spin.
      net::steady_timer pause(acceptor->get_executor(), std::chrono::milliseconds(10));
      co_await pause.async_wait(asTuple);
      continue;
    }
    auto ex = s.get_executor();
    Spawn(ex, serve(std::move(s)), name);
  }
}

}  // namespace zq::loadfault
