/*
 * Runs one relay as a SOCKS5 client. handshake sends a no-auth greeting and a CONNECT request.
 * Then writer and reader run together on the same stream: writer sends the Pattern stream and
 * reader checks the echo, and both hash what passes. They share one Shared object in RunRelay's
 * frame and coordinate through writerDone and the sent and received counts. RunRelay judges the
 * relay complete only if nothing failed and both the counts and the hashes agree, and it closes
 * with a reset.
 */
#include "bench/load_fault/socks_relay.h"

#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <vector>

#include "bench/load_fault/pattern.h"

namespace zq::loadfault {

namespace beast = boost::beast;

std::string SocksConnectRequest(const Destination& d) {
  // Version 5, command CONNECT, then the reserved byte.
  std::string req = {5, 1, 0};
  error_code ec;
  auto ip = net::ip::make_address_v4(d.host, ec);
  if (!ec) {
    // An IPv4 literal is sent as address type 1 with four raw bytes; anything else is sent as type
    // 3, a length byte and the name, e.g. a 9-character name gives length byte 9.
    req += char(1);
    for (auto b : ip.to_bytes()) req += char(b);
  } else {
    req += char(3);
    req += char(d.host.size());
    req += d.host;
  }
  // The port goes in network order: 8080 gives the bytes 0x1f, 0x90.
  req += char(d.port >> 8);
  req += char(d.port & 0xff);
  return req;
}

namespace {

// Handshake, writer and reader all hold this state by reference; it lives in RunRelay's frame,
// which outlives both tasks because RunRelay waits for them.
struct Shared {
  beast::tcp_stream stream;
  RelayPlan plan;
  RelayResult result;
  bool writerDone = false;
  Clock::time_point start;
};

awaitable<void> writer(Shared& sh) {
  Pattern pattern(sh.plan.seed);
  StreamHash hash;
  std::vector<std::uint8_t> buf(sh.plan.chunk);
  net::steady_timer pause(sh.stream.get_executor());
  // A bytes value of 0 means unbounded: the writer then runs until plan.stop is set.
  const bool bounded = sh.plan.bytes != 0;
  while (bounded ? sh.result.sent < sh.plan.bytes : !sh.plan.stop->load()) {
    std::size_t n = buf.size();
    // The last chunk is cut to the remainder, e.g. 10000 bytes in 4096-byte chunks go as 4096,
    // 4096 and 1808.
    if (bounded) n = std::min(n, sh.plan.bytes - sh.result.sent);
    std::span<std::uint8_t> piece(buf.data(), n);
    pattern.fill(piece);
    hash.add(piece);
    auto [ec, w] = co_await net::async_write(sh.stream, net::buffer(piece.data(), piece.size()), asTuple);
    // Partial writes are counted, so sent reflects what reached the socket even on an error.
    sh.result.sent += w;
    if (ec) {
      if (sh.result.failure.empty()) sh.result.failure = "write: " + ec.message();
      break;
    }
    if (sh.plan.pace.count() > 0) {
      pause.expires_after(sh.plan.pace);
      co_await pause.async_wait(asTuple);
    }
  }
  sh.result.sentHash = hash.value();
  sh.writerDone = true;
  // The reader may already hold every echoed byte and wait for more that never come.
  if (sh.result.received >= sh.result.sent) sh.stream.cancel();
}

awaitable<void> reader(Shared& sh) {
  Pattern pattern(sh.plan.seed);
  StreamHash hash;
  std::vector<std::uint8_t> buf(65536);
  for (;;) {
    // Checked before each read, so the reader stops once every sent byte is back instead of
    // waiting on a read that would never complete.
    if (sh.writerDone && sh.result.received >= sh.result.sent) break;
    auto [ec, n] = co_await sh.stream.async_read_some(net::buffer(buf), asTuple);
    if (n > 0) {
      std::span<const std::uint8_t> got(buf.data(), n);
      const std::size_t at = pattern.check(got);
      // The first mismatch's offset in the whole stream is the bytes received so far plus its
      // offset within this read.
      if (at != Pattern::npos && sh.result.mismatchAt == Pattern::npos) sh.result.mismatchAt = sh.result.received + at;
      hash.add(got);
      sh.result.received += n;
      // The first data sets firstByte and bumps the plan's streaming counter once per relay.
      if (!sh.result.streaming) {
        sh.result.firstByte = Clock::now();
        if (sh.plan.streaming) ++*sh.plan.streaming;
      }
      sh.result.streaming = true;
      sh.result.took = Clock::now() - sh.start;
    }
    if (ec) {
      // operation_aborted after the writer has finished is the writer's own cancel, not a failure.
      const bool doneByWriter = ec == net::error::operation_aborted && sh.writerDone;
      if (!doneByWriter && sh.result.failure.empty()) sh.result.failure = "read: " + ec.message();
      break;
    }
  }
  sh.result.receivedHash = hash.value();
}

awaitable<bool> handshake(Shared& sh) {
  auto fail = [&](const char* step, const error_code& ec) {
    sh.result.failure = std::string(step) + ": " + ec.message();
    return false;
  };
  if (auto [ec] = co_await sh.stream.async_connect(sh.plan.socks, asTuple); ec) co_return fail("connect", ec);
  error_code ignored;
  // Nagle is turned off, so the small handshake messages and chunks go out without delay.
  sh.stream.socket().set_option(tcp::no_delay(true), ignored);
  // The greeting and the request go one after the other: the front end refuses bytes
  // past the greeting in its first read.
  static constexpr std::uint8_t kGreeting[3] = {5, 1, 0};
  std::uint8_t choice[2];
  if (auto [ec, n] = co_await net::async_write(sh.stream, net::buffer(kGreeting), asTuple); ec)
    co_return fail("greeting", ec);
  if (auto [ec, n] = co_await net::async_read(sh.stream, net::buffer(choice), asTuple); ec)
    co_return fail("method", ec);
  const std::string request = SocksConnectRequest(sh.plan.destination);
  // Ten bytes is the size of a reply that carries an IPv4 bound address.
  std::uint8_t reply[10];
  if (auto [ec, n] = co_await net::async_write(sh.stream, net::buffer(request), asTuple); ec)
    co_return fail("request", ec);
  if (auto [ec, n] = co_await net::async_read(sh.stream, net::buffer(reply), asTuple); ec) co_return fail("reply", ec);
  // Checked only after both reads: version 5 with method 0 for no authentication, and reply code 0
  // for success.
  if (choice[0] != 5 || choice[1] != 0 || reply[0] != 5 || reply[1] != 0) {
    sh.result.failure = "socks: refused";
    co_return false;
  }
  sh.result.handshake = true;
  co_return true;
}

}  // namespace

awaitable<RelayResult> RunRelay(RelayPlan plan) {
  auto ex = co_await net::this_coro::executor;
  Shared sh{beast::tcp_stream(ex), std::move(plan), {}, false, Clock::now()};
  // This expiry covers the handshake, the hold and both data directions, so the whole relay must
  // end within limit.
  sh.stream.expires_after(sh.plan.limit);
  const bool ready = co_await handshake(sh);
  // settled counts every relay that got through its handshake attempt, successful or not, so a
  // caller can wait for all of them to reach the hold.
  if (sh.plan.settled) ++*sh.plan.settled;
  if (ready && sh.plan.go) {
    net::steady_timer poll(ex);
    // A held relay polls go every 20 ms, still bounded by limit counted from the connect.
    while (!sh.plan.go->load() && Clock::now() - sh.start < sh.plan.limit) {
      poll.expires_after(std::chrono::milliseconds(20));
      co_await poll.async_wait(asTuple);
    }
  }
  if (ready) {
    // A held relay is timed from its release; others from their connect.
    if (sh.plan.go) sh.start = Clock::now();
    // deferred makes both spawns lazy; the parallel group starts them together and waits for both
    // to finish.
    auto write = net::co_spawn(ex, writer(sh), net::deferred);
    auto read = net::co_spawn(ex, reader(sh), net::deferred);
    auto group = net::experimental::make_parallel_group(std::move(write), std::move(read));
    co_await group.async_wait(net::experimental::wait_for_all(), use_awaitable);
    RelayResult& r = sh.result;
    // When bytes is 0, the count check is skipped, since an unbounded relay sends until stopped.
    r.complete = r.failure.empty() && r.mismatchAt == Pattern::npos && r.received == r.sent &&
                 r.sentHash == r.receivedHash && (sh.plan.bytes == 0 || r.sent == sh.plan.bytes);
    if (r.failure.empty() && !r.complete) r.failure = "echo differs";
  }
  // ended is set even when the handshake failed, so every result carries an end time.
  sh.result.ended = Clock::now();
  // The client closes first: a reset keeps its port out of TIME_WAIT.
  error_code ignored;
  sh.stream.socket().set_option(net::socket_base::linger(true, 0), ignored);
  sh.stream.close();
  co_return std::move(sh.result);
}

}  // namespace zq::loadfault
