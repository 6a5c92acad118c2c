/*
 * Helpers for the tunnel tests: a blocking loopback socket pair, conversions between text, hex and
 * byte vectors, a time-bounded run of an io_context, and a coroutine that reads a socket to its
 * end.
 */
#include "tessel/tests/support.h"

namespace zq::tessel::testing {

std::pair<tcp::socket, tcp::socket> loopbackPair(net::io_context& ioc) {
  // Port 0 lets the system pick a free port; the blocking connect completes before accept because
  // the kernel queues the handshake.
  tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::address_v4::loopback(), 0));
  tcp::socket a(ioc), b(ioc);
  a.connect(acceptor.local_endpoint());
  acceptor.accept(b);
  a.set_option(tcp::no_delay(true));
  b.set_option(tcp::no_delay(true));
  return {std::move(a), std::move(b)};
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> fromHex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // Two digits per byte; a trailing odd digit is dropped and a non-hex pair makes stoi throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

bool runFor(net::io_context& ioc, std::chrono::milliseconds limit) {
  // restart clears the stopped state an earlier run left.
  ioc.restart();
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ioc.stopped()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ioc.run_for(std::chrono::milliseconds(50));
  }
  return true;
}

awaitable<std::vector<std::uint8_t>> readToEnd(tcp::socket& s) {
  std::vector<std::uint8_t> out;
  std::uint8_t buf[4096];
  for (;;) {
    auto [err, n] = co_await s.async_read_some(net::buffer(buf), asTuple);
    out.insert(out.end(), buf, buf + n);
    if (err) break;
  }
  co_return out;
}

}  // namespace zq::tessel::testing
