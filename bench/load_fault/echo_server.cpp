/*
 * Runs a loopback TCP echo server. Each connection runs echo, which gathers the first kSeedBytes
 * bytes as the seed, builds a Pattern from it and checks every later byte against it. A stream
 * counts as mismatched at most once, and each read is written back unchanged. The counters are
 * shared with the server through a shared_ptr held by the serve lambda.
 */
#include "bench/load_fault/echo_server.h"

#include <array>
#include <optional>
#include <vector>

#include "bench/load_fault/accept_loop.h"
#include "bench/load_fault/pattern.h"
#include "util/runtime.h"
#include "util/spawn.h"

namespace zq::loadfault {

namespace {

awaitable<void> echo(tcp::socket s, std::shared_ptr<EchoCounters> counters) {
  ++counters->streams;
  std::vector<std::uint8_t> buf(65536);
  std::array<std::uint8_t, Pattern::kSeedBytes> head{};
  std::size_t headLen = 0;
  std::optional<Pattern> pattern;
  bool mismatched = false;
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(net::buffer(buf), asTuple);
    if (n > 0) {
      std::span<const std::uint8_t> got(buf.data(), n);
      // The seed may come split over reads.
      while (!pattern && !got.empty()) {
        head[headLen++] = got.front();
        got = got.subspan(1);
        if (headLen == head.size()) {
          pattern.emplace(SeedOf(head));
          // The seed bytes go through check to move the pattern past them; they always match,
          // since a pattern's first bytes are its own seed.
          pattern->check(head);
        }
      }
      // Bytes after the seed in the same read are checked here, so a read that completes the seed
      // is checked in full.
      if (pattern && pattern->check(got) != Pattern::npos && !mismatched) {
        mismatched = true;
        ++counters->mismatched;
      }
      counters->bytes += n;
      // Every read is written back whole, matched or not, before the next read starts; a write
      // error ends the stream.
      auto [wec, w] = co_await net::async_write(s, net::buffer(buf.data(), n), asTuple);
      if (wec) break;
    }
    // A read error or end of stream is acted on only after the data that came with it has been
    // echoed.
    if (ec) break;
  }
  error_code ignored;
  s.close(ignored);
}

}  // namespace

EchoServer::EchoServer(net::io_context& context)
    : acceptor_(std::make_shared<tcp::acceptor>(context, tcp::endpoint(net::ip::address_v4::loopback(), 0))),
      counters_(std::make_shared<EchoCounters>()) {
  // Port 0 in the endpoint lets the system pick the port; it is read back on the next line for
  // port().
  acceptor_->listen(net::socket_base::max_listen_connections);
  port_ = acceptor_->local_endpoint().port();
  // Named first: a lambda temporary handed to a coroutine is not copied soundly by GCC 12.
  auto serve = [counters = counters_](tcp::socket s) { return echo(std::move(s), counters); };
  Spawn(acceptor_->get_executor(), acceptLoop(acceptor_, serve, "echo"), "echo server");
}

}  // namespace zq::loadfault
