/*
 * Runs a set of relay plans at once on the runtime's contexts and lets the main thread follow them
 * through shared counters. The constructor points every plan at the batch's atomics and spawns one
 * task per plan. Each task writes its result into its own slot, then bumps the ended count under
 * the mutex, and wait() blocks on that count. Summarize turns the results into counts, byte
 * totals, latency percentiles and a tally of failure texts.
 */
#include "bench/load_fault/batch.h"

#include <algorithm>
#include <functional>
#include <thread>

#include "util/spawn.h"

namespace zq::loadfault {

namespace {

// The result is stored before done() runs, so by the time wait() sees the count, the slot is
// already written.
awaitable<void> runOne(RelayPlan plan, RelayResult& out, std::function<void()> done) {
  out = co_await RunRelay(std::move(plan));
  done();
}

}  // namespace

// results_ is sized before any task starts and is never resized, so each slot reference handed out
// stays valid. The done callback captures this, so the batch must outlive every relay.
Batch::Batch(Runtime& runtime, std::vector<RelayPlan> plans, bool gated) : results_(plans.size()) {
  for (std::size_t i = 0; i < plans.size(); ++i) {
    RelayPlan& plan = plans[i];
    plan.settled = &settled_;
    plan.stop = &stop_;
    plan.streaming = &streaming_;
    if (gated) plan.go = &go_;
    std::function<void()> done = [this] { finished(); };
    auto ex = runtime.nextContext().get_executor();
    auto task = runOne(std::move(plan), results_[i], std::move(done));
    Spawn(ex, std::move(task), "relay");
  }
}

Batch::~Batch() {
  go_ = true;
  stop_ = true;
  // Each relay ends within its plan's limit.
  wait(std::chrono::minutes(2));
}

void Batch::finished() {
  std::lock_guard lock(mu_);
  ++ended_;
  cv_.notify_all();
}

bool Batch::waitAll(const std::atomic<int>& count, Clock::duration timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (std::size_t(count.load()) < results_.size()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool Batch::wait(Clock::duration timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return ended_ == results_.size(); });
}

Summary Summarize(const std::vector<RelayResult>& results) {
  Summary s;
  std::vector<double> ms;
  for (const auto& r : results) {
    ++s.relays;
    s.handshakes += r.handshake;
    s.streaming += r.streaming;
    s.mismatched += r.mismatchAt != static_cast<std::size_t>(-1);
    s.bytes += r.received;
    if (r.complete) {
      ++s.complete;
      ms.push_back(std::chrono::duration<double, std::milli>(r.took).count());
    } else {
      ++s.failures[r.failure.empty() ? "unfinished" : r.failure];
    }
  }
  if (!ms.empty()) {
    std::sort(ms.begin(), ms.end());
    // The index is floor(q·n), capped at the last element: with 200 samples, p99 reads index 198;
    // with one sample, both percentiles read index 0.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * double(ms.size())))]; };
    s.p50ms = at(0.50);
    s.p99ms = at(0.99);
    s.maxms = ms.back();
  }
  return s;
}

std::string Summary::failureText() const {
  std::vector<std::pair<int, std::string>> kinds;
  for (const auto& [text, n] : failures) kinds.emplace_back(n, text);
  // The reverse sort puts the highest count first; equal counts fall in reverse text order.
  std::sort(kinds.rbegin(), kinds.rend());
  std::string out;
  for (std::size_t i = 0; i < kinds.size() && i < 3; ++i) {
    if (!out.empty()) out += "; ";
    out += std::to_string(kinds[i].first) + " x " + kinds[i].second;
  }
  return out;
}

}  // namespace zq::loadfault
