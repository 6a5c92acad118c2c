// Check 4: the line server killed mid-stream ends the relays through it and nothing
// else: direct relays running at the same time finish with every byte right.
#include <csignal>

#include "bench/load_fault/batch.h"
#include "bench/load_fault/checks.h"
#include "bench/load_fault/daemon_watch.h"
#include "bench/load_fault/http_get.h"

namespace zq::loadfault {

namespace {
constexpr int kLineRelays = 200;
constexpr int kDirectRelays = 200;
constexpr std::size_t kDirectBytes = 2 << 20;  // about 1.3 s at the pace below
}  // namespace

void CheckLineKilled(const Bench& b) {
  const Setup& st = b.setup;
  const int fdsBefore = OpenDescriptors(st.main.pid);
  std::vector<RelayPlan> linePlans, directPlans;
  for (int i = 0; i < kLineRelays; ++i) {
    RelayPlan p = LinePlan(b, st.main, 400000 + i, 0);  // until the line goes
    p.chunk = 8192;
    p.pace = std::chrono::milliseconds(20);
    p.limit = std::chrono::seconds(30);
    linePlans.push_back(std::move(p));
  }
  for (int i = 0; i < kDirectRelays; ++i) {
    RelayPlan p = DirectPlan(b, st.main, 500000 + i, kDirectBytes);
    p.pace = std::chrono::milliseconds(10);
    p.limit = std::chrono::seconds(30);
    directPlans.push_back(std::move(p));
  }
  // Both batches are gated, so every handshake is done before either starts sending; both are then
  // released at nearly the same moment.
  Batch line(b.runtime, std::move(linePlans), true);
  Batch direct(b.runtime, std::move(directPlans), true);
  const bool settled = line.waitSettled(std::chrono::seconds(20)) && direct.waitSettled(std::chrono::seconds(20));
  const auto released = Clock::now();
  line.go();
  direct.go();
  // Every relay of both kinds carries bytes when the line dies.
  const bool streaming = line.waitStreaming(std::chrono::seconds(10)) && direct.waitStreaming(std::chrono::seconds(10));
  const double streamingSecs = Seconds(Clock::now() - released);
  // A short pause after all relays are streaming, so bytes are in flight when the signal lands.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto killedAt = Clock::now();
  ::kill(st.linePid, SIGKILL);

  // Line relays get 10 s to end after the kill; if they have not ended, they are stopped so the
  // direct wait below is not held up by them.
  const bool lineEnded = line.wait(std::chrono::seconds(10));
  if (!lineEnded) line.stop();
  const bool directEnded = direct.wait(std::chrono::seconds(30));
  // This second wait makes sure the line results are all written before they are read, whether or
  // not the first wait succeeded.
  line.wait(std::chrono::seconds(35));

  int lineMidStream = 0, lineClean = 0;
  double lineEndSecs = 0;
  for (const auto& r : line.results()) {
    // Mid-stream: echoed bytes came before the kill, and the relay ended after it.
    if (r.streaming && r.firstByte < killedAt && r.ended > killedAt) ++lineMidStream;
    // mismatchAt holds size_t(-1) when no received byte differed from the pattern, so this counts
    // relays whose bytes so far were all right.
    if (r.mismatchAt == static_cast<std::size_t>(-1)) ++lineClean;
    // Keeps the latest end over all line relays, in seconds after the kill.
    lineEndSecs = std::max(lineEndSecs, Seconds(r.ended - killedAt));
  }
  int directMidStream = 0;
  for (const auto& r : direct.results()) directMidStream += r.streaming && r.firstByte < killedAt && r.ended > killedAt;
  const Summary d = Summarize(direct.results());

  const bool alive = Running(st.main.pid);
  const HttpAnswer api = Sync(b.runtime, HttpGet(st.main.http, "/v0/appid", std::chrono::seconds(10)));
  const int fdsAfter = SettleDescriptors(st.main.pid, fdsBefore, std::chrono::seconds(10));
  // Every relay of both kinds must have been mid-stream at the kill. The line relays must all end
  // with clean bytes, and the direct relays must all complete. The daemon must still answer, with
  // its descriptors back to no more than before.
  const bool ok = settled && streaming && lineEnded && lineMidStream == kLineRelays && lineClean == kLineRelays &&
                  directEnded && d.complete == std::size_t(kDirectRelays) && directMidStream == kDirectRelays &&
                  alive && api.status == 200 && fdsAfter <= fdsBefore;
  std::string figure = Format(
      "all streaming %.2f s after release; %d/%d line relays mid-stream at the kill all ended within %.2f s with their "
      "bytes so far right; %zu/%d direct "
      "relays (%d still running at the kill) complete and right, %.1f MB; daemon %s, API %d, descriptors %d -> %d",
      streamingSecs, lineMidStream, kLineRelays, lineEndSecs, d.complete, kDirectRelays, directMidStream,
      double(d.bytes) / 1e6, alive ? "up" : "gone", api.status, fdsBefore, fdsAfter);
  if (!d.failures.empty()) figure += "; direct failures: " + d.failureText();
  b.report.line(ok, "line-killed-mid-stream", figure);
}

}  // namespace zq::loadfault
