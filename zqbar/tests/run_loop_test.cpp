/*
 * Checks RunLoop. A Default-mode timer waits while the loop is in EventTracking mode, fires once
 * on return and keeps its period grid. Tasks posted from another thread run in order on the loop's
 * thread. A timer on the real clock wakes a loop that is waiting.
 */
#include <gtest/gtest.h>

#include <thread>

#include "zqbar/run_loop.h"

namespace zq::zqbar {
namespace {

using namespace std::chrono_literals;

TEST(RunLoopTimers, DefaultModeTimerWaitsOutMenuTrackingAndFiresOnce) {
  auto now = std::chrono::steady_clock::time_point(1h);
  // The loop reads time from the injected clock, so the test moves time by hand.
  RunLoop loop([&] { return now; });
  int ticks = 0;
  auto timer = Timer::make(10s, [&] { ++ticks; }, true);
  loop.addTimer(timer, RunLoopMode::Default);

  now += 9s;
  loop.runUntilIdle();
  EXPECT_EQ(ticks, 0);
  loop.setMode(RunLoopMode::EventTracking);
  now += 25s;  // two periods pass while the menu is open
  loop.runUntilIdle();
  EXPECT_EQ(ticks, 0);
  loop.setMode(RunLoopMode::Default);
  loop.runUntilIdle();
  EXPECT_EQ(ticks, 1);
  // The next fire date stays on the period's grid.
  EXPECT_EQ(timer->fireDate(), std::chrono::steady_clock::time_point(1h) + 40s);
  now += 6s;
  loop.runUntilIdle();
  EXPECT_EQ(ticks, 2);
}

TEST(RunLoopTasks, PostedFromOtherThreadsRunOnTheLoopThreadInOrder) {
  RunLoop loop;
  std::vector<int> seen;
  std::thread::id ranOn;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) loop.post([&, i] { seen.push_back(i); ranOn = std::this_thread::get_id(); });
    // stop is posted last, so the loop ends only after all three tasks have run.
    loop.post([&] { loop.stop(); });
  });
  loop.run();
  poster.join();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(RunLoopTimers, RealClockTimerWakesTheLoop) {
  RunLoop loop;
  auto start = std::chrono::steady_clock::now();
  loop.addTimer(Timer::make(50ms, [&] { loop.stop(); }, false), RunLoopMode::Default);
  loop.run();
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 50ms);
  EXPECT_LT(waited, 5s);
}

}  // namespace
}  // namespace zq::zqbar
