/*
 * Sorts accept() errors into four kinds and runs the accept loop that TCPServer and HTTPServ
 * share. Each accepted socket is made on the executor connectionExecutor gives, gets no_delay set,
 * and is handed to `serve`. What happens on a failure depends on its kind: stop, pause, or retry
 * after a yield.
 */
#include "util/detail/accept_retry.h"

#include <cerrno>
#include <chrono>

#include "util/host_port.h"
#include "util/log.h"
#include "util/runtime.h"

namespace zq::detail {

AcceptFailure classifyAcceptFailure(const error_code& ec) {
  // These two mean the listener was closed, whatever their category, so they are checked before
  // the errno switch.
  if (ec == net::error::operation_aborted || ec == net::error::bad_descriptor) return AcceptFailure::closed;
  // Only errno values are sorted; any other category falls through to fatal.
  if (ec.category() == boost::system::system_category()) {
    switch (ec.value()) {
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        return AcceptFailure::exhausted;
      case ECONNABORTED:
      case ECONNRESET:
      case EINTR:
      case EAGAIN:
      case EPROTO:
      case ETIMEDOUT:
      case EPERM:
        return AcceptFailure::transient;
      default:
        break;
    }
  }
  return AcceptFailure::fatal;
}

awaitable<void> acceptLoop(tcp::acceptor& listener, const AcceptLoopTexts& texts,
                           std::function<void(tcp::socket)> serve) {
  using std::chrono::milliseconds;
  error_code ec;
  std::string addr = EndpointText(listener.local_endpoint(ec));
  Logf("%s: listening on %s", texts.protoName, addr);

  net::steady_timer pause(listener.get_executor());
  milliseconds delay{0};
  for (;;) {
    auto [err, conn] = co_await listener.async_accept(connectionExecutor(listener.get_executor()), asTuple);
    if (!err) {
      delay = milliseconds(0);
      // Small relay writes must not wait for the peer's delayed acknowledgement.
      error_code ignored;
      conn.set_option(tcp::no_delay(true), ignored);
      serve(std::move(conn));
      continue;
    }
    auto kind = classifyAcceptFailure(err);
    // Both closed and fatal still reach the "closing" log below.
    if (kind == AcceptFailure::closed) break;
    if (kind == AcceptFailure::fatal) {
      if (texts.nameInFatal) {
        Logf(texts.fatalFormat, texts.protoName, err.message());
      } else {
        Logf(texts.fatalFormat, err.message());
      }
      break;
    }
    if (texts.logTemporary) Logf("%s: temporary Accept() failure - %s", texts.protoName, err.message());
    if (kind == AcceptFailure::exhausted) {
      // The pause runs 5, 10, 20 … 640, then 1000 ms each time; a successful accept resets it to
      // 0.
      delay = delay.count() ? std::min(delay * 2, milliseconds(1000)) : milliseconds(5);
      pause.expires_after(delay);
      co_await pause.async_wait(asTuple);
    } else {
      // Transient failures yield once so other handlers run before the next accept.
      co_await net::post(listener.get_executor(), use_awaitable);
    }
  }
  Logf("%s: closing %s", texts.protoName, addr);
}

}  // namespace zq::detail
