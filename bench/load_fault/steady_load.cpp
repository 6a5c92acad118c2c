/*
 * Runs worker coroutines that repeat relays until finish sets the shared stop flag. The object and
 * every worker share one State through shared_ptr, and workers append results under its mutex.
 */
#include "bench/load_fault/steady_load.h"

#include <thread>

#include "util/spawn.h"

namespace zq::loadfault {

namespace {

template <class State>
awaitable<void> worker(RelayPlan plan, std::chrono::milliseconds gap, std::shared_ptr<State> state) {
  net::steady_timer pause(co_await net::this_coro::executor);
  for (std::uint64_t n = 0; !state->stop; ++n) {
    RelayPlan one = plan;
    one.seed = plan.seed + n;
    RelayResult r = co_await RunRelay(std::move(one));
    {
      std::lock_guard lock(state->mu);
      state->results.push_back(std::move(r));
    }
    pause.expires_after(gap);
    co_await pause.async_wait(asTuple);
  }
  // finish polls this count, so it drops only once the loop has ended.
  --state->running;
}

}  // namespace

SteadyLoad::SteadyLoad(Runtime& runtime, RelayPlan plan, int workers, std::chrono::milliseconds gap)
    : state_(std::make_shared<State>()) {
  state_->running = workers;
  for (int i = 0; i < workers; ++i) {
    RelayPlan mine = plan;
    // Worker i's relay n uses seed + i*1,000,000 + n; for example, worker 1's third relay uses
    // seed+1,000,002.
    mine.seed = plan.seed + std::uint64_t(i) * 1'000'000;
    auto ex = runtime.nextContext().get_executor();
    auto task = worker(std::move(mine), gap, state_);
    Spawn(ex, std::move(task), "steady load");
  }
}

std::vector<RelayResult> SteadyLoad::finish() {
  state_->stop = true;
  // Each relay is bounded by its plan's limit.
  while (state_->running > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::lock_guard lock(state_->mu);
  return state_->results;
}

SteadyLoad::~SteadyLoad() { finish(); }

}  // namespace zq::loadfault
