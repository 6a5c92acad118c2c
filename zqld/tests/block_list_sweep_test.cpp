// The block list's sweeper on the daemon's runtime threads while other threads look up,
// set, list and delete, with a clock that the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "util/runtime.h"
#include "zqld/block_list.h"

namespace zq::zqld {
namespace {

using namespace std::chrono_literals;
using Ticks = BlockList::Duration;

TEST(BlockListSweepConcurrency, SweepsRemoveOnlyExpiredEntriesWhileOthersUseTheList) {
  // Shared by every thread that calls the list, so it is an atomic of its own.
  std::atomic<Ticks::rep> ticks{0};
  BlockList list([&ticks] { return BlockList::TimePoint(Ticks(ticks.load())); });
  constexpr Ticks kTTL{5};
  constexpr int kWriters = 3, kKeys = 2000;

  // Two sweepers on two io_contexts, as fast as their timers go.
  Runtime runtime(4);
  startSweeper(runtime.nextContext().get_executor(), list, 100us);
  startSweeper(runtime.nextContext().get_executor(), list, 100us);
  runtime.Start();

  const auto deadline = std::chrono::steady_clock::now() + 3s;
  std::atomic<bool> stop{false};
  std::atomic<int> lostPermanent{0}, liveMissing{0}, foreignKeys{0};
  std::atomic<int> permanentAdded[kWriters] = {};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      const std::string tag = std::to_string(w) + "-";
      for (int i = 0; i < kKeys && std::chrono::steady_clock::now() < deadline; ++i) {
        // A permanent key each round, then a short-lived one and a look at it at once,
        // which must find it whenever less than its TTL went by around the two calls.
        ASSERT_TRUE(list.AddIfAbsent("p" + tag + std::to_string(i)));
        permanentAdded[w] = i + 1;
        const auto before = ticks.load();
        list.Set("s" + tag + std::to_string(i), kTTL);
        const bool found = list.Lookup("s" + tag + std::to_string(i));
        if (!found && ticks.load() - before <= kTTL.count()) ++liveMissing;
        if (i % 10 == 9) list.Delete("s" + tag + std::to_string(i - 5));
      }
    });
  }
  threads.emplace_back([&] {
    // Moves time one tick per step until the writers are done.
    for (int i = 0; i < 100000 && !stop; ++i) {
      ++ticks;
      std::this_thread::sleep_for(50us);
    }
  });
  threads.emplace_back([&] {
    for (int round = 0; round < 100000 && !stop; ++round) {
      for (int w = 0; w < kWriters; ++w) {
        int added = permanentAdded[w];
        if (added > 0 && !list.Lookup("p" + std::to_string(w) + "-" + std::to_string(added - 1))) ++lostPermanent;
      }
      for (const auto& key : list.List()) {
        if (key.empty() || (key[0] != 'p' && key[0] != 's')) ++foreignKeys;
      }
    }
  });
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  stop = true;
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }

  EXPECT_EQ(lostPermanent, 0);
  EXPECT_EQ(liveMissing, 0);
  EXPECT_EQ(foreignKeys, 0);

  // Every short-lived key expires; the running sweepers take them all and leave the rest.
  ticks += 2 * kTTL.count();
  auto shortLived = [&] {
    auto keys = list.List();
    return std::count_if(keys.begin(), keys.end(), [](const std::string& k) { return k[0] == 's'; });
  };
  for (int i = 0; i < 200 && shortLived() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(shortLived(), 0);
  size_t permanent = 0;
  for (int w = 0; w < kWriters; ++w) permanent += size_t(permanentAdded[w].load());
  EXPECT_GT(permanent, 0u);
  EXPECT_EQ(list.List().size(), permanent);
  runtime.Stop();
}

}  // namespace
}  // namespace zq::zqld
