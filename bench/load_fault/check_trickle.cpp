// Check 7: clients that send their SOCKS5 greeting and request one byte a second hold
// only their own task; others relay at their usual pace meanwhile.
#include <boost/beast/core/tcp_stream.hpp>
#include <future>

#include "bench/load_fault/batch.h"
#include "bench/load_fault/checks.h"
#include "bench/load_fault/pattern.h"
#include "bench/load_fault/steady_load.h"

namespace zq::loadfault {

namespace {

namespace beast = boost::beast;

constexpr int kTricklers = 16;  // at least one on each of the daemon's threads
constexpr std::size_t kEchoBytes = 4096;

// Greeting and CONNECT a byte at a time, then one checked echo. "" when all went well.
awaitable<std::string> trickle(tcp::endpoint socks, Destination dest, std::uint64_t seed) {
  auto ex = co_await net::this_coro::executor;
  beast::tcp_stream s(ex);
  // One deadline covers the whole exchange: the dribbling takes several seconds, and any operation
  // still pending after 45 s is cancelled.
  s.expires_after(std::chrono::seconds(45));
  if (auto [ec] = co_await s.async_connect(socks, asTuple); ec) co_return "connect: " + ec.message();
  net::steady_timer pause(ex);
  // Waits a second before each byte, so the three-byte greeting takes about three seconds and the
  // daemon sees each byte arrive alone.
  auto dribble = [&](std::string bytes) -> awaitable<error_code> {
    for (char c : bytes) {
      pause.expires_after(std::chrono::seconds(1));
      co_await pause.async_wait(asTuple);
      auto [ec, n] = co_await net::async_write(s, net::buffer(&c, 1), asTuple);
      if (ec) co_return ec;
    }
    co_return error_code();
  };
  // Reused for both replies: two bytes for the method choice, then ten for the CONNECT reply, the
  // size of a SOCKS5 reply carrying an IPv4 address.
  std::uint8_t answer[10];
  const std::string greeting = {5, 1, 0};
  if (error_code ec = co_await dribble(greeting)) co_return "greeting: " + ec.message();
  if (auto [ec, n] = co_await net::async_read(s, net::buffer(answer, 2), asTuple); ec)
    co_return "method: " + ec.message();
  const std::string request = SocksConnectRequest(dest);
  if (error_code ec = co_await dribble(request)) co_return "request: " + ec.message();
  if (auto [ec, n] = co_await net::async_read(s, net::buffer(answer, 10), asTuple); ec)
    co_return "reply: " + ec.message();
  std::vector<std::uint8_t> out(kEchoBytes), in(kEchoBytes);
  // Both generators start from the same seed, so expected reproduces exactly the bytes that sent
  // wrote.
  Pattern sent(seed), expected(seed);
  sent.fill(out);
  if (auto [ec, n] = co_await net::async_write(s, net::buffer(out), asTuple); ec) co_return "write: " + ec.message();
  if (auto [ec, n] = co_await net::async_read(s, net::buffer(in), asTuple); ec) co_return "read: " + ec.message();
  // check returns npos only when every received byte matches.
  if (expected.check(in) != Pattern::npos) co_return "echo differs";
  co_return "";
}

}  // namespace

void CheckTrickle(const Bench& b) {
  const Setup& st = b.setup;
  RelayPlan plan = DirectPlan(b, st.main, 7'000'000, kEchoBytes);
  plan.limit = std::chrono::seconds(20);
  Summary before;
  {
    // Baseline: a steady load of eight for two seconds, with no tricklers.
    SteadyLoad load(b.runtime, plan, 8);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    before = Summarize(load.finish());
  }

  const auto t0 = Clock::now();
  // A new seed keeps this run's patterns apart from the baseline's.
  plan.seed = 8'000'000;
  SteadyLoad load(b.runtime, plan, 8);
  std::vector<std::future<std::string>> tricklers;
  for (int i = 0; i < kTricklers; ++i) {
    const Destination dest{"127.0.0.1", b.echo.port()};
    auto task = trickle(st.main.sock, dest, 9'000'000 + std::uint64_t(i));
    tricklers.push_back(net::co_spawn(b.runtime.nextContext(), std::move(task), net::use_future));
  }
  int trickled = 0;
  std::string trickleFailure;
  // Each get() blocks until that trickler ends, so the load keeps running for as long as the
  // slowest trickler; only the first failure text is kept.
  for (auto& f : tricklers) {
    std::string failure = f.get();
    if (failure.empty()) {
      ++trickled;
    } else if (trickleFailure.empty()) {
      trickleFailure = failure;
    }
  }
  const double trickleSecs = Seconds(Clock::now() - t0);
  const Summary during = Summarize(load.finish());

  // "Normal latency": within a few times the unloaded figure, with room for a busy machine.
  const double allowedP99 = std::max(5 * before.p99ms, before.p99ms + 50);
  // Requiring more than 100 relays ensures the load actually ran throughout the trickle, not just
  // briefly.
  const bool ok = trickled == kTricklers && during.complete == during.relays && during.relays > 100 &&
                  before.complete == before.relays && during.p99ms <= allowedP99 && during.maxms < 1000;
  std::string figure = Format(
      "%d/%d clients trickled greeting and request at 1 byte/s for %.1f s, then echoed; meanwhile %zu/%zu relays, "
      "p50 %.1f ms p99 %.1f ms max %.1f ms (before: %zu relays, p50 %.1f ms p99 %.1f ms max %.1f ms)",
      trickled, kTricklers, trickleSecs, during.complete, during.relays, during.p50ms, during.p99ms, during.maxms,
      before.relays, before.p50ms, before.p99ms, before.maxms);
  if (!trickleFailure.empty()) figure += "; trickler: " + trickleFailure;
  if (!during.failures.empty()) figure += "; failures: " + during.failureText();
  b.report.line(ok, "slow-client-trickle", figure);
}

}  // namespace zq::loadfault
