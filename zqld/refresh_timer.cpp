#include "zqld/refresh_timer.h"

#include <mutex>
#include <shared_mutex>

#include "util/log.h"
#include "zqld/context.h"
#include "zqld/local_app.h"

namespace zq::zqld {

namespace {

using clock = std::chrono::steady_clock;

// t + period, held at the clock's end: a period of centuries would otherwise wrap the
// deadline into the past and the timer would never wait.
clock::time_point saturatingAdd(clock::time_point t, clock::duration period) {
  if (period > clock::time_point::max() - t) return clock::time_point::max();
  return t + period;
}

}  // namespace

awaitable<void> refreshTimer(LocalApp& app) {
  const auto period = std::chrono::duration_cast<clock::duration>(app.options().UpdateInterval);
  const bool ticking = period > clock::duration::zero();
  auto next = ticking ? saturatingAdd(clock::now(), period) : clock::time_point::max();
  for (;;) {
    if (co_await app.exitChan.WaitUntil(next)) break;
    std::string token;
    {
      std::shared_lock lock(app);
      token = app.token;
    }
    if (Error err = co_await app.ctx().Update(token)) {
      Logf("warn: app update proxies failed - %s", err.text());
    }
    // Ticks missed during a long refresh are not made up; at most one waits.
    next = saturatingAdd(next, period);
    if (auto now = clock::now(); next < now) {
      auto missed = (now - next) / period;
      next += missed * period;
      if (next < now) next = now;
    }
  }
  Logf("timer exit ...");
}

}  // namespace zq::zqld
