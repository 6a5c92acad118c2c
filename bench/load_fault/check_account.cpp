// Checks 5 and 6: an account service that never answers, or answers rubbish, costs the
// one API request its answer and nothing else.
#include <future>
#include <thread>

#include "bench/load_fault/batch.h"
#include "bench/load_fault/checks.h"
#include "bench/load_fault/daemon_watch.h"
#include "bench/load_fault/http_get.h"
#include "bench/load_fault/steady_load.h"

namespace zq::loadfault {

namespace {

// Caps the text at 100 characters plus "..." so a huge reply stays readable in the report line.
std::string shortened(std::string text) {
  if (text.size() > 100) {
    text.resize(100);
    text += "...";
  }
  return text;
}

// A relay through the daemon and its API still answer.
std::string serves(const Bench& b, const DaemonUnderTest& d, std::uint64_t seed) {
  // Returns "" only if the process is alive, /v0/appid answers 200 and a fresh 64 KiB relay
  // completes within 10 s; otherwise it returns the first failure met.
  if (!Running(d.pid)) return "daemon gone";
  const HttpAnswer a = Sync(b.runtime, HttpGet(d.http, "/v0/appid", std::chrono::seconds(10)));
  if (a.status != 200) return "API: " + a.failure;
  RelayPlan plan = DirectPlan(b, d, seed, 65536);
  plan.limit = std::chrono::seconds(10);
  const RelayResult r = Sync(b.runtime, RunRelay(std::move(plan)));
  if (!r.complete) return "relay: " + r.failure;
  return "";
}

}  // namespace

void CheckSilentAccount(const Bench& b) {
  const DaemonUnderTest& d = b.setup.account;
  RelayPlan plan = DirectPlan(b, d, 20'000'000, 16384);
  plan.limit = std::chrono::seconds(20);
  SteadyLoad load(b.runtime, plan, 4, std::chrono::milliseconds(20));

  const auto t0 = Clock::now();
  auto request = HttpGet(d.http, "/v0/proxies?token=silent", std::chrono::seconds(120));
  // The request is started on a runtime context with a future, so this thread can time other
  // requests while this one hangs.
  std::future<HttpAnswer> pending = net::co_spawn(b.runtime.nextContext(), std::move(request), net::use_future);
  // While that request hangs, the API and another account request answer at once.
  const auto holdDeadline = Clock::now() + std::chrono::seconds(10);
  // Polls for up to 10 s until the fake service holds the silent request; without this, the timed
  // requests below could run before the hang began.
  while (b.fakeAccount.silentHeld() == 0 && Clock::now() < holdDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool held = b.fakeAccount.silentHeld() > 0;
  auto timed = [&](const std::string& target) {
    const auto start = Clock::now();
    const HttpAnswer answer = Sync(b.runtime, HttpGet(d.http, target, std::chrono::seconds(70)));
    return std::pair{answer, Seconds(Clock::now() - start)};
  };
  const auto [appid, appidSecs] = timed("/v0/appid");
  const auto [other, otherSecs] = timed("/v0/proxies?token=not-json");
  // Both must answer within 2 s: appid with 200, and the other account request with an envelope
  // code of 500.
  const bool othersAnswered =
      appid.status == 200 && appidSecs < 2 && ReadEnvelope(other.body).code == 500 && otherSecs < 2;
  pending.wait();
  const double waited = Seconds(Clock::now() - t0);
  const HttpAnswer a = pending.get();
  // Taken after the slow answer has arrived, so it marks the last ten seconds of the wait.
  const auto lateFrom = Clock::now() - std::chrono::seconds(10);
  const std::vector<RelayResult> results = load.finish();
  const Summary s = Summarize(results);
  std::size_t late = 0;  // relays that finished in the last ten seconds of the wait
  for (const auto& r : results) late += r.complete && r.ended > lateFrom;

  const ApiStatus st = ReadEnvelope(a.body);
  // The hang must end in an error envelope (code neither 200 nor 0) between 55 and 75 s after the
  // start. Every background relay must complete, some of them in those final ten seconds, and the
  // daemon must still serve afterwards.
  const bool ok = held && othersAnswered && a.status == 200 && st.code != 200 && st.code != 0 && waited >= 55 &&
                  waited <= 75 && s.complete == s.relays && late > 0 && serves(b, d, 21'000'000).empty();
  b.report.line(ok, "account-silent",
                Format("/v0/proxies answered status_code %lld \"%s\" after %.1f s; meanwhile %zu/%zu relays right "
                       "(%zu in the last 10 s), p99 %.1f ms max %.1f ms, /v0/appid in %.3f s (%d), another account "
                       "request in %.3f s (status_code %lld)",
                       st.code, shortened(st.text).c_str(), waited, s.complete, s.relays, late, s.p99ms, s.maxms,
                       appidSecs, appid.status, otherSecs, ReadEnvelope(other.body).code) +
                    (held ? "" : "; the request never reached the service") +
                    (a.failure.empty() ? "" : "; " + a.failure) +
                    (s.failures.empty() ? "" : "; failures: " + s.failureText()));
}

void CheckBadAccountReplies(const Bench& b) {
  const DaemonUnderTest& d = b.setup.account;
  std::uint64_t seed = 22'000'000;
  // Each fault name is sent as the token, and the seed grows per fault so every follow-up relay
  // carries a different pattern.
  for (const char* fault : {"not-http", "not-json", "truncated", "cut-short", "huge"}) {
    const auto t0 = Clock::now();
    const HttpAnswer a =
        Sync(b.runtime, HttpGet(d.http, std::string("/v0/proxies?token=") + fault, std::chrono::seconds(75)));
    const double secs = Seconds(Clock::now() - t0);
    const ApiStatus st = ReadEnvelope(a.body);
    const std::string after = serves(b, d, seed++);
    // Passing needs HTTP 200 with an error envelope and a daemon that still relays afterwards; the
    // time taken is only reported.
    const bool ok = a.status == 200 && st.code != 200 && st.code != 0 && after.empty();
    std::string figure =
        Format("status_code %lld \"%s\" in %.2f s; daemon up and relaying", st.code, shortened(st.text).c_str(), secs);
    if (!a.failure.empty()) figure += "; API: " + a.failure;
    if (!after.empty()) figure += "; afterwards: " + after;
    b.report.line(ok, std::string("account-reply-") + fault, figure);
  }
}

}  // namespace zq::loadfault
