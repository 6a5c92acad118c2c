/*
 * Unit tests of BlockList with a clock the test controls: TTL expiry at its exact boundary,
 * entries with no TTL, AddIfAbsent against expired entries, Set replacing an expiry, exact-text
 * keys, use from several threads, and the periodic sweeper on an io_context. An expired entry
 * stays in List() until Sweep or Delete removes it, so several tests check Lookup and List
 * separately.
 */
#include "zqld/block_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace zq::zqld {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when the test says so.
struct FakeClock {
  // Starts at the real now; after that only the tests' += moves it.
  BlockList::TimePoint t{BlockList::Clock::now()};
  BlockList::NowFunc func() {
    // The lambda reads t on every call, so each move is seen by the list at once; it captures
    // this, so the FakeClock must outlive the BlockList, which holds here because each test
    // declares the clock first.
    return [this] { return t; };
  }
};

// The tests rely on no order from List(), so comparisons of several keys sort first.
std::vector<std::string> sorted(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(BlockListExpiry, LearnedEntryLivesItsTTLThenStaysListedUntilSwept) {
  FakeClock clock;
  BlockList list(clock.func());
  list.Set("google.com", kLearnedTTL);
  clock.t += kLearnedTTL;
  EXPECT_TRUE(list.Lookup("google.com")) << "still live at the expiry moment itself";
  // At set time plus TTL the entry was still live; one nanosecond later it is not, so expiry needs
  // the clock strictly past the deadline.
  clock.t += 1ns;
  EXPECT_FALSE(list.Lookup("google.com"));
  EXPECT_EQ(list.List(), std::vector<std::string>{"google.com"}) << "listed until the sweep";
  EXPECT_EQ(list.Sweep(), 1u);
  EXPECT_TRUE(list.List().empty());
}

TEST(BlockListExpiry, EntriesWithoutTTLNeverExpire) {
  FakeClock clock;
  BlockList list(clock.func());
  list.Set("a.com");
  EXPECT_TRUE(list.AddIfAbsent("b.com"));
  // Ten years on, an entry with no TTL is neither swept nor missing.
  clock.t += 24h * 365 * 10;
  EXPECT_EQ(list.Sweep(), 0u);
  EXPECT_TRUE(list.Lookup("a.com"));
  EXPECT_TRUE(list.Lookup("b.com"));
}

TEST(BlockListExpiry, AddIfAbsentReplacesOnlyAnExpiredEntry) {
  FakeClock clock;
  BlockList list(clock.func());
  list.Set("learned.com", kLearnedTTL);
  EXPECT_FALSE(list.AddIfAbsent("learned.com")) << "a live learned entry blocks the add";
  clock.t += kLearnedTTL + 1s;
  ASSERT_FALSE(list.Lookup("learned.com"));
  EXPECT_TRUE(list.AddIfAbsent("learned.com")) << "expired but unswept counts as absent";
  clock.t += 24h * 365;
  EXPECT_TRUE(list.Lookup("learned.com")) << "the added entry has no expiry";
  EXPECT_FALSE(list.AddIfAbsent("learned.com"));
}

TEST(BlockListExpiry, SetReplacesTheExpiryBothWays) {
  FakeClock clock;
  BlockList list(clock.func());
  list.Set("api.com");
  list.Set("api.com", kLearnedTTL);  // a permanent entry now expires
  list.Set("learned.com", kLearnedTTL);
  list.Set("learned.com");  // and a learned one no longer does
  // api.com and learned.com were set at 0 and again.com at 300s; at 601s only api.com is expired,
  // so these checks hold only if kLearnedTTL is at least 301s and under 601s.
  clock.t += 300s;
  list.Set("again.com", kLearnedTTL);
  clock.t += 301s;
  EXPECT_FALSE(list.Lookup("api.com"));
  EXPECT_TRUE(list.Lookup("learned.com"));
  EXPECT_TRUE(list.Lookup("again.com")) << "setting again restarts the lifetime from now";
  EXPECT_EQ(list.Sweep(), 1u);
  EXPECT_EQ(sorted(list.List()), (std::vector<std::string>{"again.com", "learned.com"}));
}

TEST(BlockListKeys, ExactTextAndDelete) {
  BlockList list;
  list.Set("Example.com");
  // The empty text and a leading space are stored as given.
  list.Set("");
  list.Set(" pad.com");
  EXPECT_FALSE(list.Lookup("example.com")) << "no case folding";
  EXPECT_FALSE(list.Lookup("pad.com")) << "no trimming";
  EXPECT_TRUE(list.Lookup(" pad.com"));
  EXPECT_TRUE(list.Lookup("")) << "the empty text is a key like any other";
  list.Set("Example.com");
  EXPECT_EQ(list.List().size(), 3u) << "a key set twice is one entry";

  list.Delete("Example.com");
  // Deleting a key that was never set must leave the list usable.
  list.Delete("never-there.com");
  EXPECT_FALSE(list.Lookup("Example.com"));
  EXPECT_TRUE(list.AddIfAbsent("Example.com"));
}

TEST(BlockListKeys, DeleteRemovesExpiredEntriesToo) {
  FakeClock clock;
  BlockList list(clock.func());
  list.Set("learned.com", kLearnedTTL);
  clock.t += kLearnedTTL + 1s;
  list.Delete("learned.com");
  EXPECT_TRUE(list.List().empty());
}

// Each writer cycles over 50 names, so Set, AddIfAbsent and Delete keep hitting the same entries
// while another thread lists, looks up and sweeps; the only value check is that no key outside the
// writers' names appears.
TEST(BlockListConcurrency, SetLookupListFromManyThreads) {
  BlockList list;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 2000; ++i) {
        std::string key = "h" + std::to_string(w) + "-" + std::to_string(i % 50) + ".com";
        if (i % 3 == 0) list.Set(key, kLearnedTTL);
        else if (i % 3 == 1) list.AddIfAbsent(key);
        else list.Delete(key);
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop) {
      for (const auto& key : list.List()) list.Lookup(key);
      list.Sweep();
    }
  });
  for (int w = 0; w < 4; ++w) threads[w].join();
  stop = true;
  threads.back().join();
  // rfind with position 0 returns 0 only when the key starts with "h".
  for (const auto& key : list.List()) EXPECT_EQ(key.rfind("h", 0), 0u) << "got: " << key;
}

TEST(BlockListSweeper, PeriodicSweepRemovesExpiredAndKeepsLiveEntries) {
  FakeClock clock;
  BlockList list(clock.func());
  list.Set("old.com", kLearnedTTL);
  list.Set("kept.com");
  clock.t += kLearnedTTL + 1s;

  net::io_context io;
  startSweeper(io.get_executor(), list, 1ms);
  // The sweeper's timer only fires inside run_one_for, so this loop drives it until old.com is
  // gone or five seconds pass.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (list.List().size() > 1 && std::chrono::steady_clock::now() < deadline) io.run_one_for(100ms);
  EXPECT_EQ(list.List(), std::vector<std::string>{"kept.com"});
}

}  // namespace
}  // namespace zq::zqld
