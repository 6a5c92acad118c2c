// Check 8: the daemon at its descriptor limit (started with a low RLIMIT_NOFILE) takes
// connections again once descriptors are free.
#include <boost/beast/core/tcp_stream.hpp>

#include "bench/load_fault/batch.h"
#include "bench/load_fault/checks.h"
#include "bench/load_fault/daemon_watch.h"
#include "bench/load_fault/http_get.h"

namespace zq::loadfault {

namespace {

namespace beast = boost::beast;

constexpr int kMaxConnections = 1000;
constexpr int kUnansweredInARow = 8;  // the daemon stopped accepting
constexpr int kRelaysAfter = 50;

struct Flood {
  net::any_io_executor ex;  // where the connections live
  std::vector<beast::tcp_stream> held;
  int answered = 0;
  int unanswered = 0;
  std::string failure;
};

// Connections that each send a greeting and wait a moment for its answer, until the
// daemon stops answering; every connection stays open.
awaitable<void> flood(tcp::endpoint socks, Flood& f) {
  auto ex = co_await net::this_coro::executor;
  f.ex = ex;
  int inARow = 0;
  while (f.answered + f.unanswered < kMaxConnections && inARow < kUnansweredInARow) {
    beast::tcp_stream& s = f.held.emplace_back(ex);
    s.expires_after(std::chrono::seconds(5));
    if (auto [ec] = co_await s.async_connect(socks, asTuple); ec) {
      f.failure = "connect: " + ec.message();
      co_return;
    }
    static constexpr std::uint8_t kGreeting[3] = {5, 1, 0};
    if (auto [ec, n] = co_await net::async_write(s, net::buffer(kGreeting), asTuple); ec) {
      f.failure = "greeting: " + ec.message();
      co_return;
    }
    // An unanswered greeting times out, which closes this one connection.
    s.expires_after(std::chrono::milliseconds(300));
    std::uint8_t answer[2];
    auto [ec, n] = co_await net::async_read(s, net::buffer(answer), asTuple);
    if (ec) {
      ++f.unanswered;
      ++inARow;
    } else {
      ++f.answered;
      inARow = 0;
    }
    s.expires_never();
  }
}

constexpr const char* kAcceptFailure = "temporary Accept() failure";

}  // namespace

void CheckDescriptorLimit(const Bench& b) {
  const DaemonUnderTest& d = b.setup.limited;
  WarmUp(b, d);
  const int base = OpenDescriptors(d.pid);
  const std::size_t failuresBefore = CountInLog(b.setup.limitedLog, kAcceptFailure);
  const auto floodStart = Clock::now();
  Flood f;
  f.held.reserve(kMaxConnections);  // streams never move while in use
  {
    auto task = flood(d.sock, f);
    Sync(b.runtime, std::move(task));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int atLimit = OpenDescriptors(d.pid);
  // The accept loop retries after a pause that doubles up to a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Retried with a growing pause: a handful of lines a second, not a flood.
  const std::size_t failures = CountInLog(b.setup.limitedLog, kAcceptFailure) - failuresBefore;
  const double heldSecs = Seconds(Clock::now() - floodStart);
  const bool logged = failures > 0 && double(failures) < 20 * heldSecs;
  const bool reachedLimit = f.unanswered >= kUnansweredInARow;
  {
    // Closing must happen on the streams' own threads; a task there does it.
    auto release = [&f]() -> awaitable<void> {
      for (auto& s : f.held) s.close();
      co_return;
    };
    auto task = release();
    net::co_spawn(f.ex, std::move(task), net::use_future).get();
  }
  const auto t0 = Clock::now();
  std::vector<RelayPlan> plans;
  for (int i = 0; i < kRelaysAfter; ++i) {
    RelayPlan p = DirectPlan(b, d, 30'000'000 + i, 65536);
    p.limit = std::chrono::seconds(20);
    plans.push_back(std::move(p));
  }
  Batch after(b.runtime, std::move(plans), false);
  const bool ended = after.wait(std::chrono::seconds(25));
  const double secs = Seconds(Clock::now() - t0);
  const Summary s = Summarize(after.results());
  const int settled = SettleDescriptors(d.pid, base, std::chrono::seconds(10));
  // The API's listener shares the accept loop and was starved too.
  const HttpAnswer api = Sync(b.runtime, HttpGet(d.http, "/v0/appid", std::chrono::seconds(10)));

  const bool ok = f.failure.empty() && reachedLimit && logged && ended && s.complete == std::size_t(kRelaysAfter) &&
                  Running(d.pid) && settled <= base && api.status == 200;
  std::string figure = Format(
      "%d connections answered, then %d left waiting (descriptors %d at the limit); \"temporary Accept() failure\" "
      "logged %zu times in %.1f s; after closing them %zu/%d new relays right in %.1f s, API %d; descriptors %d -> %d "
      "-> %d",
      f.answered, f.unanswered, atLimit, failures, heldSecs, s.complete, kRelaysAfter, secs, api.status, base, atLimit,
      settled);
  if (!f.failure.empty()) figure += "; flood: " + f.failure;
  if (!s.failures.empty()) figure += "; failures: " + s.failureText();
  b.report.line(ok, "descriptor-limit-recovery", figure);
}

}  // namespace zq::loadfault
