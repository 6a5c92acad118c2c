#include "zqld/refresh_timer.h"

#include <mutex>
#include <shared_mutex>

#include "util/log.h"
#include "zqld/context.h"
#include "zqld/local_app.h"

namespace zq::zqld {

awaitable<void> refreshTimer(LocalApp& app) {
  using clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<clock::duration>(app.options().UpdateInterval);
  const bool ticking = period > clock::duration::zero();
  auto next = ticking ? clock::now() + period : clock::time_point::max();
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
    next += period;
    if (auto now = clock::now(); next < now) {
      auto missed = (now - next) / period;
      next += missed * period;
      if (next < now) next = now;
    }
  }
  Logf("timer exit ...");
}

}  // namespace zq::zqld
