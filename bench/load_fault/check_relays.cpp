// Checks 1-3: every byte of thousands of concurrent relays, direct and through the line,
// and the daemon's descriptors back where they started.
#include <nlohmann/json.hpp>

#include "bench/load_fault/batch.h"
#include "bench/load_fault/checks.h"
#include "bench/load_fault/daemon_watch.h"
#include "bench/load_fault/http_get.h"

namespace zq::loadfault {

namespace {

constexpr std::size_t kRelayBytes = 64 * 1024;

struct BatchFigures {
  bool ok = false;
  std::string text;
};

// All relays opened before any sends, so they are truly concurrent, then released.
BatchFigures concurrentRelays(const Bench& b, std::vector<RelayPlan> plans) {
  const std::size_t n = plans.size();
  // Snapshot of the echo server's mismatch counter; the difference after the batch counts streams
  // corrupted on the way out, which the relay results themselves cannot show.
  const auto mismatchedBefore = b.echo.counters().mismatched.load();
  const auto t0 = Clock::now();
  Batch batch(b.runtime, std::move(plans), true);
  // openSecs below is the time until every handshake settled, that is, until all relays were open
  // together.
  const bool settled = batch.waitSettled(std::chrono::seconds(60));
  const double openSecs = Seconds(Clock::now() - t0);
  batch.go();
  const bool ended = batch.wait(std::chrono::seconds(90));
  // On time-out the batch is stopped and given 70 s to end, so the relays finish writing their
  // results before the batch goes out of scope.
  if (!ended) {
    batch.stop();
    batch.wait(std::chrono::seconds(70));
    return {false, Format("relays still running after 90 s")};
  }
  const double secs = Seconds(Clock::now() - t0);
  const Summary s = Summarize(batch.results());
  const auto upstreamBad = b.echo.counters().mismatched.load() - mismatchedBefore;
  BatchFigures f;
  // Passes only if all handshakes settled, every relay completed and no byte was wrong in either
  // direction.
  f.ok = settled && s.complete == n && s.mismatched == 0 && upstreamBad == 0;
  f.text = Format(
      "%zu/%zu relays right; %zu/%zu open at once (after %.1f s); %.1f MB echoed, %zu streams wrong on the way back, "
      "%llu on the way out; %.1f s in all, relay p50 %.0f ms p99 %.0f ms max %.0f ms",
      s.complete, n, s.handshakes, n, openSecs, double(s.bytes) / 1e6, s.mismatched, (unsigned long long)upstreamBad,
      secs, s.p50ms, s.p99ms, s.maxms);
  if (!s.failures.empty()) f.text += "; failures: " + s.failureText();
  return f;
}

// The road zqbar takes: appid, a token from the account service, the line table, the line.
std::string signIn(const Bench& b) {
  const Setup& st = b.setup;
  const auto limit = std::chrono::seconds(70);
  HttpAnswer a = Sync(b.runtime, HttpGet(st.main.http, "/v0/appid", limit));
  // Parsing without exceptions yields a discarded value on bad JSON, so the contains check below
  // rejects that case as well as a missing data field.
  auto appid = nlohmann::json::parse(a.body, nullptr, false);
  if (a.status != 200 || !appid.contains("data")) return "appid: " + a.failure + a.body;
  const std::string id = appid["data"].value("appid", "");
  // The token is fetched from the account service directly, not through the daemon, using the
  // client secret and the appid just read.
  a = Sync(b.runtime, HttpGet(st.accountService, "/v0/token/" + st.clientSecret + "/LOADFAULT/" + id + "/1.0", limit));
  auto token = nlohmann::json::parse(a.body, nullptr, false);
  if (a.status != 200 || !token.contains("data")) return "token: " + a.failure + a.body;
  const std::string tok = token["data"].value("token", "");
  // Then, in order: the line table for the token, selecting the line by its code, and adding
  // loop.test through /addblock. A failure is reported with the target's path, cut at the query.
  for (const std::string& target : {"/v0/proxies?token=" + tok, "/v0/access/set?token=" + tok + "&code=" + st.lineCode,
                                    std::string("/addblock?domain=loop.test")}) {
    a = Sync(b.runtime, HttpGet(st.main.http, target, limit));
    ApiStatus s = ReadEnvelope(a.body);
    // The name may be listed already by an earlier run's blocks file.
    if (s.code != 200 && s.text != "域名已存在") return target.substr(0, target.find('?')) + ": " + a.failure + s.text;
  }
  return "";
}

}  // namespace

void CheckRelaysAndDescriptors(const Bench& b) {
  const Setup& st = b.setup;
  WarmUp(b, st.main);
  const int start = OpenDescriptors(st.main.pid);
  int peak = start;
  {
    // The sampler lives across both batches, so peak covers the direct relays and the line relays.
    DescriptorPeak sampler(st.main.pid);
    std::vector<RelayPlan> plans;
    // Direct seeds start at 1000 and line seeds at 100000, so the two sets share no pattern while
    // directRelays stays under 99000.
    for (int i = 0; i < st.directRelays; ++i) plans.push_back(DirectPlan(b, st.main, 1000 + i, kRelayBytes));
    BatchFigures direct = concurrentRelays(b, std::move(plans));
    b.report.line(direct.ok, Format("direct-relays-%d", st.directRelays), direct.text);

    const std::string signInFailure = signIn(b);
    if (!signInFailure.empty()) {
      b.report.line(false, Format("line-relays-%d", st.lineRelays), "sign-in failed - " + signInFailure);
    } else {
      // The connect lines logged before the batch are counted first, so only this batch's connects
      // are measured.
      const std::size_t lineConnectsBefore = CountInLog(st.lineLog, "zq-line: connect loop.test:");
      plans.clear();
      for (int i = 0; i < st.lineRelays; ++i) plans.push_back(LinePlan(b, st.main, 100000 + i, kRelayBytes));
      BatchFigures line = concurrentRelays(b, std::move(plans));
      // zq-line logs each destination it is asked for: proof that the relays took the line.
      const std::size_t viaLine = CountInLog(st.lineLog, "zq-line: connect loop.test:") - lineConnectsBefore;
      // The line count must match the relay count exactly, not just reach it.
      line.ok = line.ok && viaLine == std::size_t(st.lineRelays);
      b.report.line(line.ok, Format("line-relays-%d", st.lineRelays),
                    Format("%zu through the line; ", viaLine) + line.text);
    }
    peak = sampler.peak();
  }
  const auto t0 = Clock::now();
  // Waits up to 10 s for descriptors to fall back to the start; the check needs an end that is
  // non-negative and no higher than start.
  const int end = SettleDescriptors(st.main.pid, start, std::chrono::seconds(10));
  b.report.line(end >= 0 && end <= start, "descriptors-settle",
                Format("daemon descriptors start %d, peak %d, end %d (settled in %.1f s)", start, peak, end,
                       Seconds(Clock::now() - t0)));
}

}  // namespace zq::loadfault
