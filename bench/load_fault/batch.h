#pragma once
// Many relays at once, driven from the main thread: start them, let every handshake
// settle so they are all open together, release them, wait for the end.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench/load_fault/socks_relay.h"
#include "util/runtime.h"

namespace zq::loadfault {

class Batch {
 public:
  // With `gated`, relays hold after their handshake until go().
  Batch(Runtime& runtime, std::vector<RelayPlan> plans, bool gated);
  // Releases and stops what still runs and waits for it: the relays write into this.
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Until every handshake is done, either way; false on time-out.
  bool waitSettled(Clock::duration timeout) { return waitAll(settled_, timeout); }
  void go() { go_ = true; }
  // Until every relay has had echoed bytes back; false on time-out.
  bool waitStreaming(Clock::duration timeout) { return waitAll(streaming_, timeout); }
  void stop() { stop_ = true; }
  // Until every relay has ended; false on time-out.
  bool wait(Clock::duration timeout);
  std::size_t size() const { return results_.size(); }
  // Safe once wait() returned true; before that only for relays known to be done.
  const std::vector<RelayResult>& results() const { return results_; }

 private:
  void finished();
  // Polls until `count` reaches the number of relays; false on time-out.
  bool waitAll(const std::atomic<int>& count, Clock::duration timeout) const;

  std::vector<RelayResult> results_;
  std::atomic<int> settled_{0};
  std::atomic<int> streaming_{0};
  std::atomic<bool> go_{false};
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t ended_ = 0;  // guarded by mu_
};

// Figures of a set of results.
struct Summary {
  std::size_t relays = 0, complete = 0, handshakes = 0, streaming = 0, mismatched = 0;
  std::uint64_t bytes = 0;                 // echoed bytes
  double p50ms = 0, p99ms = 0, maxms = 0;  // relay time (handshake excluded for gated relays)
  std::map<std::string, int> failures;

  // "2 x read: End of file; 1 x ..." (the most common first, at most three kinds).
  std::string failureText() const;
};
Summary Summarize(const std::vector<RelayResult>& results);

}  // namespace zq::loadfault
