#include "util/dial.h"

#include <memory>
#include <optional>
#include <tuple>

#include "util/host_port.h"

namespace zq {

namespace {

// The lookup runs apart from the dialling coroutine: an asynchronous lookup cannot be
// cancelled, so a time-out must be able to stop waiting for it.
struct Lookup {
  explicit Lookup(const net::any_io_executor& ex) : resolver(ex), wake(ex) {}
  tcp::resolver resolver;
  net::steady_timer wake;
  error_code ec;
  tcp::resolver::results_type results;
  bool done = false;
};

Error dialError(const std::string& addr, const error_code& ec) {
  return Error(ec, Sprintf("dial tcp %s: %s", addr, ec.message()));
}

}  // namespace

awaitable<std::pair<tcp::socket, Error>> Dial(std::string host, std::string port,
                                              std::optional<std::chrono::nanoseconds> timeout) {
  auto ex = co_await net::this_coro::executor;
  const std::string addr = JoinHostPort(host, port);
  const auto deadline = timeout ? std::chrono::steady_clock::now() +
                                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(*timeout)
                                : std::chrono::steady_clock::time_point::max();
  const Error timedOut(net::error::timed_out, Sprintf("dial tcp %s: i/o timeout", addr));
  tcp::socket socket(ex);

  std::vector<tcp::endpoint> endpoints;
  error_code parseErr;
  auto literal = net::ip::make_address(host, parseErr);
  unsigned short portNumber = 0;
  bool numericPort = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos &&
                     std::stoul(port) <= 65535;
  if (numericPort) portNumber = static_cast<unsigned short>(std::stoul(port));
  if (!parseErr && numericPort) {
    endpoints.emplace_back(literal, portNumber);
  } else {
    auto lookup = std::make_shared<Lookup>(ex);
    lookup->wake.expires_at(deadline);
    lookup->resolver.async_resolve(host, port, [lookup](const error_code& ec, tcp::resolver::results_type r) {
      lookup->ec = ec;
      lookup->results = std::move(r);
      lookup->done = true;
      lookup->wake.cancel();
    });
    co_await lookup->wake.async_wait(asTuple);
    if (!lookup->done) co_return std::pair{std::move(socket), timedOut};
    if (lookup->ec) {
      co_return std::pair{std::move(socket),
                          Error(lookup->ec, Sprintf("dial tcp %s: lookup %s: %s", addr, host, lookup->ec.message()))};
    }
    for (const auto& r : lookup->results) endpoints.push_back(r.endpoint());
  }

  // A watchdog closes the socket when the deadline passes mid-connect; without a
  // time-out there is none, and no extra turn of the event loop for it.
  std::optional<net::steady_timer> watchdog;
  bool expired = false;
  if (timeout) {
    watchdog.emplace(ex, deadline);
    watchdog->async_wait([&](const error_code& ec) {
      if (ec) return;
      expired = true;
      error_code ignored;
      socket.close(ignored);
    });
  }
  error_code last = net::error::host_not_found;
  bool connected = false;
  for (const auto& ep : endpoints) {
    error_code ec;
    socket.close(ec);
    // Non-blocking from the start: neither the connect nor the relay's first read and
    // write then pays a system call to change the mode.
    socket.open(ep.protocol(), ec);
    if (!ec) socket.non_blocking(true, ec);
    if (!ec) std::tie(ec) = co_await socket.async_connect(ep, asTuple);
    if (expired) break;
    if (!ec) {
      socket.set_option(tcp::no_delay(true), ec);
      connected = true;
      break;
    }
    last = ec;
  }
  if (watchdog) {
    watchdog->cancel();
    // The watchdog's handler must have run before this frame's locals go.
    co_await net::post(ex, use_awaitable);
  }
  if (connected && !expired) co_return std::pair{std::move(socket), Error()};
  if (expired) co_return std::pair{std::move(socket), timedOut};
  co_return std::pair{std::move(socket), dialError(addr, last)};
}

}  // namespace zq
