/*
 * Opens a listening acceptor step by step, so a failure names the step that failed. TCPServer runs
 * an accept loop that starts one detached Handle coroutine per connection, on the accepted
 * socket's own executor.
 */
#include "util/tcp_server.h"

#include "util/detail/accept_retry.h"
#include "util/error.h"
#include "util/log.h"
#include "util/spawn.h"

namespace zq {

std::pair<std::unique_ptr<tcp::acceptor>, Error> Listen(net::any_io_executor ex, const tcp::endpoint& ep) {
  auto acceptor = std::make_unique<tcp::acceptor>(ex);
  error_code ec;
  // ec is captured by reference, so the text always carries the code from the step that just
  // failed, e.g. "bind: " followed by the system message.
  auto step = [&](const char* what) { return Error(ec, Sprintf("%s: %s", what, ec.message())); };
  if (acceptor->open(ep.protocol(), ec); ec) return {nullptr, step("socket")};
  if (acceptor->set_option(net::socket_base::reuse_address(true), ec); ec) return {nullptr, step("setsockopt")};
  if (acceptor->bind(ep, ec); ec) return {nullptr, step("bind")};
  if (acceptor->listen(net::socket_base::max_listen_connections, ec); ec) return {nullptr, step("listen")};
  return {std::move(acceptor), Error()};
}

awaitable<void> TCPServer(tcp::acceptor& listener, TCPHandler& handler, std::string protoName) {
  detail::AcceptLoopTexts texts{std::move(protoName), true, "%s: listener.Accept() - %s", true};
  co_await detail::acceptLoop(listener, texts, [&handler](tcp::socket conn) {
    // The handler's task runs on the socket's own executor, not necessarily the listener's.
    auto ex = conn.get_executor();
    Spawn(ex, handler.Handle(std::move(conn)), "connection");
  });
}

}  // namespace zq
