/*
 * Runs a loop that drains posted tasks under a mutex, fires due timers of the current mode, calls
 * the before-waiting observers, then sleeps on a condition variable. It wakes for the next timer,
 * a post, a stop or the timeout. Only the task queue and the stop flag are shared with other
 * threads; timers, mode and observers belong to the loop's own thread.
 */
#include "zqbar/run_loop.h"

#include <algorithm>

namespace zq::zqbar {

std::shared_ptr<Timer> Timer::make(Duration interval, std::function<void()> action, bool repeats) {
  auto t = std::make_shared<Timer>();
  t->interval_ = interval;
  t->repeats_ = repeats;
  t->action_ = std::move(action);
  return t;
}

// An empty Clock falls back to steady_clock.
RunLoop::RunLoop(Clock clock) : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

void RunLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer, RunLoopMode mode) {
  timer->mode_ = mode;
  // The first fire date counts from when the timer is added, not made: a 5 s timer added at t=10
  // first fires at t=15.
  timer->fireDate_ = now() + timer->interval_;
  timers_.push_back(timer);
}

void RunLoop::stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  wake_.notify_one();
}

void RunLoop::setMode(RunLoopMode mode) { mode_ = mode; }

void RunLoop::addBeforeWaitingObserver(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

bool RunLoop::runPending() {
  bool ran = false;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mu_);
      // After stop(), queued tasks stay unrun. Each task runs outside the lock, so it may post
      // more work, which this same pass picks up.
      if (tasks_.empty() || stopped_) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ran = true;
  }
  // Timers are looked at one by one: an action may add or invalidate timers.
  auto t = now();
  for (size_t i = 0; i < timers_.size(); ++i) {
    // The copied pointer keeps the timer alive while its action runs, and indexing stays valid if
    // an action appends timers.
    auto timer = timers_[i];
    if (!timer->valid_ || timer->mode_ != mode_ || timer->fireDate_ > t) continue;
    if (timer->repeats_) {
      // A tick that fell due while the loop was elsewhere fires once, not once per period missed.
      while (timer->fireDate_ <= t) timer->fireDate_ += timer->interval_;
    } else {
      timer->valid_ = false;
    }
    timer->action_();
    ran = true;
  }
  // Invalidated timers are removed only here, after the pass, so that indices stay valid during
  // it.
  std::erase_if(timers_, [](const auto& timer) { return !timer->valid_; });
  return ran;
}

std::chrono::steady_clock::time_point RunLoop::nextFireDate() const {
  // max() stands for no timer due in this mode.
  auto next = std::chrono::steady_clock::time_point::max();
  for (auto& timer : timers_) {
    if (timer->valid_ && timer->mode_ == mode_) next = std::min(next, timer->fireDate_);
  }
  return next;
}

void RunLoop::runUntilIdle() {
  // Passes repeat until one runs nothing, then the observers are called once.
  while (runPending()) {
  }
  for (auto& o : observers_) o();
}

bool RunLoop::runFor(std::chrono::milliseconds timeout) {
  runPending();
  for (auto& o : observers_) o();
  std::unique_lock lock(mu_);
  if (stopped_) return false;
  if (tasks_.empty()) {
    auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    if (auto next = nextFireDate(); next != std::chrono::steady_clock::time_point::max()) {
      // An overdue timer waits zero; a timer 2 s away with a 1 s timeout waits 1 s.
      wait = std::clamp(next - now(), std::chrono::steady_clock::duration::zero(), wait);
    }
    // The predicate covers spurious wakeups and posts that arrive before the wait starts.
    wake_.wait_for(lock, wait, [&] { return stopped_ || !tasks_.empty(); });
  }
  return !stopped_;
}

void RunLoop::run() {
  // The hour only bounds a single wait; timers and posts end it sooner.
  while (runFor(std::chrono::hours(1))) {
  }
}

}  // namespace zq::zqbar
