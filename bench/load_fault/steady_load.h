#pragma once
// Background traffic: a few workers, each running one relay after another until told to
// stop, so a check can watch relays complete while something else goes on.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "bench/load_fault/socks_relay.h"
#include "util/runtime.h"

namespace zq::loadfault {

class SteadyLoad {
 public:
  // Each worker pauses `gap` between relays, which bounds the connections (and the
  // daemon's ports in TIME_WAIT) a long run makes.
  SteadyLoad(Runtime& runtime, RelayPlan plan, int workers,
             std::chrono::milliseconds gap = std::chrono::milliseconds(10));
  ~SteadyLoad();  // stops and waits
  SteadyLoad(const SteadyLoad&) = delete;
  SteadyLoad& operator=(const SteadyLoad&) = delete;

  // Ends the workers after their current relay and returns every result.
  std::vector<RelayResult> finish();

 private:
  struct State {
    std::atomic<bool> stop{false};
    std::atomic<int> running{0};
    std::mutex mu;
    std::vector<RelayResult> results;  // guarded by mu
  };
  std::shared_ptr<State> state_;
};

}  // namespace zq::loadfault
