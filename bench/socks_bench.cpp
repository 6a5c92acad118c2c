// zq-socks-bench: loopback load through a SOCKS5 proxy (or straight to the target, for
// the baseline). The target servers run inside this program on 127.0.0.1 to 127.0.0.4.
//
//   zq-socks-bench (--socks HOST:PORT | --direct) --mode bulk|short|idle
//                  [--conns N] [--seconds S]
//
// bulk:  N connections each send as fast as they can for S seconds to a sink; prints MB/s.
// short: N workers each repeat connect, greeting, CONNECT, a 64-byte echo, close, for S
//        seconds; prints connections per second.
// idle:  opens N relayed connections to an echo server, checks each with one exchange,
//        prints "ready", and holds them until standard input closes.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "util/host_port.h"
#include "util/net.h"
#include "util/runtime.h"
#include "util/spawn.h"

using namespace zq;
using namespace std::chrono_literals;

namespace {

struct Config {
  std::string socks;  // empty: direct
  tcp::endpoint socksEndpoint;
  std::string mode = "bulk";
  int conns = 1;
  int seconds = 5;
};

std::atomic<std::uint64_t> received{0};
std::atomic<std::uint64_t> completed{0};
std::atomic<bool> running{true};

awaitable<void> sinkSession(tcp::socket s) {
  std::vector<char> buf(65536);
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(net::buffer(buf), asTuple);
    if (ec) co_return;
    received += n;
  }
}

awaitable<void> echoSession(tcp::socket s) {
  std::vector<char> buf(4096);
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(net::buffer(buf), asTuple);
    if (ec) co_return;
    auto [wec, w] = co_await net::async_write(s, net::buffer(buf.data(), n), asTuple);
    if (wec) co_return;
  }
}

awaitable<void> serve(tcp::acceptor& a, bool echo) {
  for (;;) {
    auto [ec, s] = co_await a.async_accept(connectionExecutor(a.get_executor()), asTuple);
    if (ec) co_return;
    s.set_option(tcp::no_delay(true));
    auto ex = s.get_executor();
    Spawn(ex, echo ? echoSession(std::move(s)) : sinkSession(std::move(s)));
  }
}

// Connects to the target, through the proxy when one is given.
awaitable<std::pair<tcp::socket, error_code>> open(const Config& c, const tcp::endpoint& target) {
  auto ex = co_await net::this_coro::executor;
  tcp::socket s(ex);
  tcp::endpoint first = target;
  if (!c.socks.empty()) first = c.socksEndpoint;
  auto [ec] = co_await s.async_connect(first, asTuple);
  if (ec) co_return std::pair{std::move(s), ec};
  s.set_option(tcp::no_delay(true));
  // The client closes first and must not hold a port in TIME_WAIT for it.
  s.set_option(net::socket_base::linger(true, 0));
  if (c.socks.empty()) co_return std::pair{std::move(s), error_code()};
  std::uint8_t greeting[3] = {5, 1, 0};
  std::uint8_t answer[10];
  if (auto [e, n] = co_await net::async_write(s, net::buffer(greeting), asTuple); e) co_return std::pair{std::move(s), e};
  if (auto [e, n] = co_await net::async_read(s, net::buffer(answer, 2), asTuple); e) co_return std::pair{std::move(s), e};
  auto b = target.address().to_v4().to_bytes();
  std::uint8_t req[10] = {5, 1, 0, 1, b[0], b[1], b[2], b[3], std::uint8_t(target.port() >> 8),
                          std::uint8_t(target.port())};
  if (auto [e, n] = co_await net::async_write(s, net::buffer(req), asTuple); e) co_return std::pair{std::move(s), e};
  if (auto [e, n] = co_await net::async_read(s, net::buffer(answer, 10), asTuple); e) co_return std::pair{std::move(s), e};
  co_return std::pair{std::move(s), error_code()};
}

awaitable<void> bulkWorker(const Config& c, tcp::endpoint target) {
  auto [s, ec] = co_await open(c, target);
  if (ec) {
    std::cerr << "bulk: " << ec.message() << "\n";
    co_return;
  }
  std::vector<char> chunk(65536, 'z');
  while (running) {
    auto [e, n] = co_await net::async_write(s, net::buffer(chunk), asTuple);
    if (e) co_return;
  }
}

awaitable<void> shortWorker(const Config& c, tcp::endpoint target) {
  char out[64], in[64];
  std::memset(out, 'x', sizeof out);
  while (running) {
    auto [s, ec] = co_await open(c, target);
    if (ec) continue;
    if (auto [e, n] = co_await net::async_write(s, net::buffer(out), asTuple); e) continue;
    if (auto [e, n] = co_await net::async_read(s, net::buffer(in), asTuple); e) continue;
    ++completed;
  }
}

std::vector<tcp::socket> idleSockets;
std::mutex idleMutex;

awaitable<void> idleWorker(const Config& c, tcp::endpoint target) {
  auto [s, ec] = co_await open(c, target);
  char buf[64] = {};
  if (!ec) {
    auto [e, n] = co_await net::async_write(s, net::buffer(buf), asTuple);
    ec = e;
  }
  if (!ec) {
    auto [e, n] = co_await net::async_read(s, net::buffer(buf), asTuple);
    ec = e;
  }
  if (!ec) {
    std::lock_guard lock(idleMutex);
    idleSockets.push_back(std::move(s));
  }
  ++completed;
}

}  // namespace

int main(int argc, char** argv) {
  Config c;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--direct" || i + 1 >= argc) continue;
    std::string v = argv[++i];
    if (a == "--socks") c.socks = v;
    else if (a == "--mode") c.mode = v;
    else if (a == "--conns") c.conns = std::stoi(v);
    else if (a == "--seconds") c.seconds = std::min(std::stoi(v), 60);
  }
  if (!c.socks.empty()) c.socksEndpoint = ResolveTCPAddr(c.socks).first;
  Runtime runtime;
  runtime.Start();
  // Targets on four loopback addresses, so short connections do not run out of
  // address-and-port pairs as soon.
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<tcp::endpoint> targets;
  for (unsigned i = 1; i <= 4; ++i) {
    auto& a = *acceptors.emplace_back(std::make_unique<tcp::acceptor>(
        runtime.context(), tcp::endpoint(net::ip::address_v4((127u << 24) | i), 0)));
    targets.push_back(a.local_endpoint());
    Spawn(a.get_executor(), serve(a, c.mode != "bulk"));
  }

  auto spawnWorkers = [&](auto worker) {
    for (int i = 0; i < c.conns; ++i) Spawn(runtime.nextContext().get_executor(), worker(c, targets[i % 4]));
  };
  if (c.mode == "idle") {
    spawnWorkers(idleWorker);
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (completed < std::uint64_t(c.conns) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    std::printf("ready %zu\n", idleSockets.size());
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    std::_Exit(0);
  }
  if (c.mode == "bulk") {
    spawnWorkers(bulkWorker);
  } else {
    spawnWorkers(shortWorker);
  }
  std::this_thread::sleep_for(1s);  // warm-up
  std::uint64_t r0 = received, c0 = completed;
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(c.seconds));
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (c.mode == "bulk") {
    std::printf("%.1f MB/s\n", double(received - r0) / secs / 1e6);
  } else {
    std::printf("%.0f conn/s\n", double(completed - c0) / secs);
  }
  std::fflush(stdout);
  running = false;
  std::_Exit(0);
}
