#pragma once
// The main thread's event loop: posted tasks, timers and run-loop modes. Timers belong to
// one mode and fire only while the loop runs in it, so a default-mode timer waits while a
// menu is being tracked and fires when the menu closes.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zq::zqbar {

enum class RunLoopMode { Default, EventTracking };

class Timer {
 public:
  using Duration = std::chrono::steady_clock::duration;
  // Like timerWithTimeInterval:...repeats:; it fires once it has been added to a loop.
  static std::shared_ptr<Timer> make(Duration interval, std::function<void()> action, bool repeats);

  Duration interval() const { return interval_; }
  bool repeats() const { return repeats_; }
  bool valid() const { return valid_; }
  RunLoopMode mode() const { return mode_; }
  std::chrono::steady_clock::time_point fireDate() const { return fireDate_; }
  void invalidate() { valid_ = false; }

 private:
  friend class RunLoop;
  Duration interval_{};
  bool repeats_ = false;
  bool valid_ = true;
  RunLoopMode mode_ = RunLoopMode::Default;
  std::chrono::steady_clock::time_point fireDate_{};
  std::function<void()> action_;
};

// Everything but post() and stop() is for the main thread only. post() and stop() are
// guarded by mu_ and may be called from any thread.
class RunLoop {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The clock defaults to steady_clock; tests pass one they move by hand.
  explicit RunLoop(Clock clock = {});

  void post(std::function<void()> task);
  void addTimer(const std::shared_ptr<Timer>& timer, RunLoopMode mode);
  // Runs until stop(); a stop() before run() makes run() return at once.
  void run();
  void stop();
  // Runs posted tasks and due timers of the current mode until none is left; for tests.
  void runUntilIdle();
  // Waits for work up to `timeout` and runs what there is; false once stop() was called.
  bool runFor(std::chrono::milliseconds timeout);

  RunLoopMode mode() const { return mode_; }
  void setMode(RunLoopMode mode);
  // Called each time the loop has run its work and is about to wait.
  void addBeforeWaitingObserver(std::function<void()> observer);

  std::chrono::steady_clock::time_point now() const { return clock_(); }

 private:
  // One pass: posted tasks, then due timers; true when something ran.
  bool runPending();
  std::chrono::steady_clock::time_point nextFireDate() const;

  Clock clock_;
  RunLoopMode mode_ = RunLoopMode::Default;
  std::vector<std::shared_ptr<Timer>> timers_;
  std::vector<std::function<void()>> observers_;

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopped_ = false;
};

}  // namespace zq::zqbar
