// Check 9: SIGTERM with hundreds of relays in progress ends the daemon promptly. The
// exit status belongs to the script, the daemon's parent; this side writes its figure
// to a file for the script's line.
#include <csignal>
#include <fstream>

#include "bench/load_fault/batch.h"
#include "bench/load_fault/checks.h"
#include "bench/load_fault/daemon_watch.h"

namespace zq::loadfault {

namespace {
constexpr int kRelays = 400;
constexpr auto kPrompt = std::chrono::milliseconds(2000);
}  // namespace

void CheckSigterm(const Bench& b) {
  const Setup& st = b.setup;
  std::vector<RelayPlan> plans;
  for (int i = 0; i < kRelays; ++i) {
    RelayPlan p = DirectPlan(b, st.main, 600000 + i, 0);
    p.pace = std::chrono::milliseconds(20);
    p.limit = std::chrono::seconds(30);
    plans.push_back(std::move(p));
  }
  Batch batch(b.runtime, std::move(plans), true);
  const bool settled = batch.waitSettled(std::chrono::seconds(20));
  batch.go();
  const bool streaming = batch.waitStreaming(std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto signalledAt = Clock::now();
  ::kill(st.main.pid, SIGTERM);
  const auto gone = WaitGone(st.main.pid, std::chrono::seconds(10));
  const bool ended = batch.wait(std::chrono::seconds(10));
  if (!ended) batch.stop();
  batch.wait(std::chrono::seconds(35));

  int inProgress = 0;
  for (const auto& r : batch.results()) inProgress += r.streaming && r.firstByte < signalledAt && r.ended > signalledAt;
  const bool ok = settled && streaming && gone && *gone <= kPrompt && ended && inProgress == kRelays;
  std::string figure;
  if (gone) {
    figure = Format("gone %lld ms after SIGTERM with %d/%d relays in progress, all of them ended by it",
                    (long long)gone->count(), inProgress, kRelays);
  } else {
    figure = Format("still running 10 s after SIGTERM with %d/%d relays in progress", inProgress, kRelays);
  }
  std::ofstream(st.sigtermReport) << (ok ? "ok " : "fail ") << figure << "\n";
}

}  // namespace zq::loadfault
