// zq-lookup-bench: SOCKS5 connections by name beside the same by IPv4 literal, through
// the daemon's front end with a line selected (so each name costs the China test's
// look-up and the probe's), against a DNS server of its own that answers at once.
// Runs inside tests/private-resolver.sh, whose namespace it lays its resolver files on.
//
//   zq-lookup-bench [--seconds S]
//
// Prints connections/s at concurrency 64 and p50 latency at concurrency 1, by name and
// by literal, then the p99 of fast names while 32 look-ups of slow names wait, and by
// name with no line selected (the dial's look-up alone, no China test).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/dns_server.h"
#include "tests/support/resolver_files.h"
#include "util/net.h"
#include "util/runtime.h"
#include "util/spawn.h"
#include "zqld/local_app.h"

using namespace zq;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

awaitable<void> echoSession(tcp::socket s) {
  char buf[256];
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(net::buffer(buf), asTuple);
    if (ec) co_return;
    auto [wec, w] = co_await net::async_write(s, net::buffer(buf, n), asTuple);
    if (wec) co_return;
  }
}

awaitable<void> echoAccept(tcp::acceptor& a) {
  for (;;) {
    auto [ec, s] = co_await a.async_accept(asTuple);
    if (ec) co_return;
    Spawn(s.get_executor(), echoSession(std::move(s)), "echo");
  }
}

std::vector<std::uint8_t> connectRequest(const std::string& host, std::uint16_t port, bool literal) {
  std::vector<std::uint8_t> r = {5, 1, 0};
  if (literal) {
    auto b = net::ip::make_address_v4(host).to_bytes();
    r.push_back(1);
    r.insert(r.end(), b.begin(), b.end());
  } else {
    r.push_back(3);
    r.push_back(std::uint8_t(host.size()));
    r.insert(r.end(), host.begin(), host.end());
  }
  r.push_back(std::uint8_t(port >> 8));
  r.push_back(std::uint8_t(port));
  return r;
}

// Greeting, CONNECT, one 4-byte echo; true when the echo came back.
awaitable<bool> oneConnection(tcp::endpoint socks, std::vector<std::uint8_t> request) {
  tcp::socket s(co_await net::this_coro::executor);
  if (auto [ec] = co_await s.async_connect(socks, asTuple); ec) co_return false;
  s.set_option(tcp::no_delay(true));
  static const std::uint8_t greeting[] = {5, 1, 0};
  std::uint8_t answer[10];
  if (auto [ec, n] = co_await net::async_write(s, net::buffer(greeting), asTuple); ec) co_return false;
  if (auto [ec, n] = co_await net::async_read(s, net::buffer(answer, 2), asTuple); ec) co_return false;
  if (auto [ec, n] = co_await net::async_write(s, net::buffer(request), asTuple); ec) co_return false;
  if (auto [ec, n] = co_await net::async_read(s, net::buffer(answer, 10), asTuple); ec) co_return false;
  if (auto [ec, n] = co_await net::async_write(s, net::buffer("ping", 4), asTuple); ec) co_return false;
  char back[4];
  auto [ec, n] = co_await net::async_read(s, net::buffer(back), asTuple);
  co_return !ec && std::memcmp(back, "ping", 4) == 0;
}

struct Run {
  std::atomic<std::uint64_t> done{0}, failed{0};
  std::atomic<int> active{0};
  std::mutex mu;
  std::vector<double> latenciesMs;
};

// One connection after the other until `end`: to the literal, or to names made of
// `prefix` and a number.
awaitable<void> worker(tcp::endpoint socks, std::uint16_t port, bool literal, const char* prefix, int id,
                       clock_type::time_point end, Run& run) {
  ++run.active;
  for (int i = 0; clock_type::now() < end; ++i) {
    std::string host = literal ? "127.0.0.1" : prefix + std::to_string((id * 7919 + i) % 4096) + ".test";
    auto begun = clock_type::now();
    bool ok = co_await oneConnection(socks, connectRequest(host, port, literal));
    double ms = std::chrono::duration<double, std::milli>(clock_type::now() - begun).count();
    (ok ? run.done : run.failed)++;
    std::lock_guard lock(run.mu);
    run.latenciesMs.push_back(ms);
  }
  --run.active;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

struct Figures {
  double rate, p50, p99;
  std::uint64_t failed;
};

Figures measure(net::io_context& clients, tcp::endpoint socks, std::uint16_t port, bool literal, const char* prefix,
                int conns, int seconds) {
  Run run;
  auto begun = clock_type::now();
  auto end = begun + std::chrono::seconds(seconds);
  for (int i = 0; i < conns; ++i) Spawn(clients.get_executor(), worker(socks, port, literal, prefix, i, end, run), "worker");
  std::this_thread::sleep_for(end - clock_type::now());
  // The connections under way finish; bounded.
  for (int i = 0; i < 500 && (run.active > 0 || run.done + run.failed == 0); ++i) std::this_thread::sleep_for(10ms);
  const double secs = std::chrono::duration<double>(clock_type::now() - begun).count();
  std::lock_guard lock(run.mu);
  return {double(run.done) / secs, percentile(run.latenciesMs, 0.5), percentile(run.latenciesMs, 0.99), run.failed};
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
  }
  // Slow names are never answered; the resolver keeps the system's default pace.
  testing::TestDnsServer dns(std::nullopt);
  testing::ResolverFiles files("nameserver " + dns.address() + "\noptions timeout:5 attempts:2\n",
                               "127.0.0.1 localhost\n");
  if (!files.ok()) {
    std::fprintf(stderr, "zq-lookup-bench: %s\n", files.why().c_str());
    return 1;
  }

  net::io_context echoCtx(1);
  tcp::acceptor echo(echoCtx, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  const auto echoPort = echo.local_endpoint().port();
  Spawn(echoCtx.get_executor(), echoAccept(echo), "echo accept");
  std::thread echoThread([&] { echoCtx.run(); });

  auto options = std::make_shared<zqld::localOptions>(zqld::newLocalOptions());
  options->ProxyAddress = options->HTTPAddress = options->SOCKAddress = "127.0.0.1:0";
  if (const char* root = std::getenv("ZQ_DOCROOT")) options->HTMLDocRoot = root;
  options->Secret = "0123456789abcdef0123456789abcdef";
  Runtime runtime(4);
  runtime.Start();
  auto app = zqld::newLocalApp(runtime.context(), options);
  app->Main();
  {
    // A line that is never dialled: every destination here is reachable directly.
    std::unique_lock lock(*app);
    app->point = "127.0.0.1:1";
    app->token = "bench";
  }
  const tcp::endpoint socks = app->sockListener->local_endpoint();

  net::io_context clients(1);
  auto guard = net::make_work_guard(clients);
  std::vector<std::thread> clientThreads;
  for (int i = 0; i < 2; ++i) clientThreads.emplace_back([&] { clients.run(); });

  Figures nameMany = measure(clients, socks, echoPort, false, "fast", 64, seconds);
  Figures litMany = measure(clients, socks, echoPort, true, "", 64, seconds);
  Figures nameOne = measure(clients, socks, echoPort, false, "fast", 1, seconds);
  Figures litOne = measure(clients, socks, echoPort, true, "", 1, seconds);

  // 32 slow look-ups wait all along: each worker's China test sits on a name that is
  // never answered (the resolver gives up only after 15 s).
  Run slow;
  const int queriesBefore = dns.totalQueries();
  const auto slowEnd = clock_type::now() + std::chrono::seconds(seconds + 1);
  for (int i = 0; i < 32; ++i) Spawn(clients.get_executor(), worker(socks, echoPort, false, "slow", i, slowEnd, slow), "slow");
  for (int i = 0; i < 200 && dns.totalQueries() - queriesBefore < 32; ++i) std::this_thread::sleep_for(10ms);
  const int slowQueries = dns.totalQueries() - queriesBefore;
  Figures fastBeside = measure(clients, socks, echoPort, false, "fast", 4, seconds);

  // With no line selected there is no China test: the dial's look-up alone.
  {
    std::unique_lock lock(*app);
    app->point.clear();
  }
  Figures oneLookupMany = measure(clients, socks, echoPort, false, "fast", 64, seconds);
  Figures oneLookupOne = measure(clients, socks, echoPort, false, "fast", 1, seconds);

  std::printf("%-28s %12s %12s\n", "", "by name", "by literal");
  std::printf("%-28s %12.0f %12.0f   ratio %.2f (target >= 0.80)\n", "connections/s at 64", nameMany.rate,
              litMany.rate, litMany.rate > 0 ? nameMany.rate / litMany.rate : 0.0);
  std::printf("%-28s %12.3f %12.3f\n", "p50 ms at 1", nameOne.p50, litOne.p50);
  std::printf("%-28s %12.3f   (target <= 50; %d slow queries seen, %.0f conn/s)\n", "p99 ms beside 32 slow",
              fastBeside.p99, slowQueries, fastBeside.rate);
  std::printf("%-28s %12.0f %12s   p50 at 1: %.3f ms\n", "no line: dial's look-up only", oneLookupMany.rate, "",
              oneLookupOne.p50);
  std::printf("failed connections: %llu\n",
              static_cast<unsigned long long>(nameMany.failed + litMany.failed + nameOne.failed + litOne.failed +
                                              fastBeside.failed + oneLookupMany.failed + oneLookupOne.failed));
  std::fflush(stdout);
  // The slow clients still wait in the daemon: end without waiting for them.
  std::_Exit(0);
}
