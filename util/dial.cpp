#include "util/dial.h"

#include <netdb.h>

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "util/host_port.h"
#include "util/resolver.h"

namespace zq {

namespace {

Error dialError(const std::string& addr, const error_code& ec) {
  return Error(ec, Sprintf("dial tcp %s: %s", addr, ec.message()));
}

// A port number, or a service name from the services file (a local read, as the
// system resolver makes it); none when neither.
std::optional<unsigned short> portNumber(const std::string& port) {
  if (!port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos) {
    unsigned long n = std::stoul(port);
    if (n > 65535) return std::nullopt;
    return static_cast<unsigned short>(n);
  }
  servent entry{};
  servent* found = nullptr;
  char buf[1024];
  if (port.empty() || getservbyname_r(port.c_str(), "tcp", &entry, buf, sizeof buf, &found) != 0 || !found) {
    return std::nullopt;
  }
  return ntohs(static_cast<std::uint16_t>(found->s_port));
}

awaitable<std::pair<tcp::socket, Error>> dial(std::string host, std::string port,
                                              std::optional<std::vector<net::ip::address>> found,
                                              std::optional<std::chrono::nanoseconds> timeout) {
  auto ex = co_await net::this_coro::executor;
  const std::string addr = JoinHostPort(host, port);
  const auto deadline = timeout ? std::chrono::steady_clock::now() +
                                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(*timeout)
                                : std::chrono::steady_clock::time_point::max();
  const Error timedOut(net::error::timed_out, Sprintf("dial tcp %s: i/o timeout", addr));
  tcp::socket socket(ex);

  const auto number = portNumber(port);
  if (!number) {
    const error_code ec = net::error::service_not_found;
    co_return std::pair{std::move(socket), Error(ec, Sprintf("dial tcp %s: lookup %s: %s", addr, host, ec.message()))};
  }
  const unsigned short portNum = *number;
  std::vector<tcp::endpoint> endpoints;
  error_code parseErr;
  auto literal = net::ip::make_address(host, parseErr);
  if (!parseErr) {
    // A literal never waits for the resolver.
    endpoints.emplace_back(literal, portNum);
  } else if (found) {
    for (const auto& a : *found) endpoints.emplace_back(a, portNum);
  } else {
    auto [addrs, lookupErr] = co_await LookupHost(host, Family::any, deadline);
    if (lookupErr == net::error::timed_out) co_return std::pair{std::move(socket), timedOut};
    if (lookupErr) {
      co_return std::pair{std::move(socket),
                          Error(lookupErr, Sprintf("dial tcp %s: lookup %s: %s", addr, host, lookupErr.message()))};
    }
    // In the order the resolver sorted them, as the system's getaddrinfo does.
    for (const auto& a : addrs) endpoints.emplace_back(a, portNum);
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

}  // namespace

awaitable<std::pair<tcp::socket, Error>> Dial(std::string host, std::string port,
                                              std::optional<std::chrono::nanoseconds> timeout) {
  return dial(std::move(host), std::move(port), std::nullopt, timeout);
}

awaitable<std::pair<tcp::socket, Error>> DialFound(std::string host, std::string port,
                                                   std::vector<net::ip::address> addrs,
                                                   std::optional<std::chrono::nanoseconds> timeout) {
  if (addrs.empty()) return dial(std::move(host), std::move(port), std::nullopt, timeout);
  return dial(std::move(host), std::move(port), std::move(addrs), timeout);
}

}  // namespace zq
