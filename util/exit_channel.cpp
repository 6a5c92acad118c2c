/*
 * Close sets the flag on the strand and cancels every pending timer, so each WaitUntil wakes early
 * and reads the flag to tell a close from its deadline.
 */
#include "util/exit_channel.h"

namespace zq {

void ExitChannel::Close() {
  net::post(strand_, [this] {
    closed_ = true;
    for (auto* t : waiters_) t->cancel();
  });
}

awaitable<bool> ExitChannel::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  if (closed_) co_return true;
  net::steady_timer timer(strand_, deadline);
  auto it = waiters_.insert(waiters_.end(), &timer);
  co_await timer.async_wait(asTuple);
  waiters_.erase(it);
  co_return closed_.load();
}

}  // namespace zq
