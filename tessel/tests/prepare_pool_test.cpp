// The line connection source: one fresh dial per Get, to the address of the moment.
#include "tessel/prepare_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/servers.h"

namespace zq::tessel {
namespace {

using namespace std::chrono_literals;

// Spawns the task with a future, runs ioc until it has no work left, then get() hands back the
// result or rethrows what the coroutine threw; any other pending work on ioc delays the return.
template <class T>
T runToEnd(net::io_context& ioc, awaitable<T> task) {
  auto result = net::co_spawn(ioc, std::move(task), net::use_future);
  ioc.run();
  return result.get();
}

// One Get on a loop of its own: whether a connection came, and the error.
std::pair<bool, Error> get(PrepareConnectionPool& pool) {
  // A context per call, run until this one Get ends.
  net::io_context ioc;
  auto task = [&]() -> awaitable<std::pair<bool, Error>> {
    auto [socket, err] = co_await pool.Get();
    co_return std::pair{socket.is_open(), err};
  };
  return runToEnd(ioc, task());
}

// The dial function only counts calls: with no address set, Get fails with "missing address"
// before it dials.
TEST(PrepareConnectionPool, EmptyAddressFailsAtOnceAndDialsNothing) {
  net::io_context ioc;
  std::atomic<int> dials{0};
  PrepareConnectionPool pool(ioc.get_executor(), 1, [&](std::string) -> awaitable<std::pair<tcp::socket, Error>> {
    ++dials;
    co_return std::pair{tcp::socket(co_await net::this_coro::executor), Error()};
  });
  auto [open, err] = get(pool);
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("missing address"), std::string::npos) << "got: " << err;
  EXPECT_FALSE(open);
  EXPECT_EQ(dials, 0);
}

TEST(PrepareConnectionPool, EveryGetOpensANewConnectionAndClearingStopsThem) {
  auto line = testing::LoopbackServer::echo();
  net::io_context ioc;
  // Without a dial function the pool reaches the server by itself: each of the three Gets below is
  // counted as an accept.
  PrepareConnectionPool pool(ioc.get_executor());
  pool.SetAddress(line.addr());
  EXPECT_EQ(pool.Address(), line.addr());
  for (int i = 0; i < 3; ++i) {
    auto [open, err] = get(pool);
    EXPECT_FALSE(err) << "got: " << err;
    EXPECT_TRUE(open);
  }
  pool.SetAddress("");
  auto [open, err] = get(pool);
  EXPECT_NE(err.text().find("missing address"), std::string::npos) << "got: " << err;
  // Accepts are counted on the server's own thread.
  for (int i = 0; i < 100 && line.accepted() < 3; ++i) std::this_thread::sleep_for(10ms);
  // Exactly three: no connection is kept and handed out again, and the Get after clearing the
  // address reached nothing.
  EXPECT_EQ(line.accepted(), 3);
}

TEST(PrepareConnectionPool, DialErrorComesBackUnchanged) {
  net::io_context ioc;
  PrepareConnectionPool pool(ioc.get_executor());
  pool.SetAddress("no-port-here");
  auto [open, err] = get(pool);
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("no-port-here"), std::string::npos) << "got: " << err;

  // With 0 as the second argument, Get yields this fixed error text rather than a connection or a
  // dial error.
  PrepareConnectionPool broken(ioc.get_executor(), 0);
  broken.SetAddress("127.0.0.1:1");
  EXPECT_EQ(get(broken).second.text(), "PrepareConnectionPool.Prepare abnormal result");
}

TEST(PrepareConnectionPool, GetDuringAChangeDialsTheOldOrTheNewAddress) {
  // Long addresses, so that a torn copy would show.
  const std::string a(200, 'a'), b(300, 'b');
  // Guards the set that the dial function fills.
  std::mutex mu;
  std::set<std::string> dialled;
  net::io_context ioc;
  PrepareConnectionPool pool(ioc.get_executor(), 1, [&](std::string addr) -> awaitable<std::pair<tcp::socket, Error>> {
    {
      std::lock_guard lock(mu);
      dialled.insert(addr);
    }
    co_return std::pair{tcp::socket(co_await net::this_coro::executor), Error()};
  });
  pool.SetAddress(a);
  std::atomic<bool> stop{false};
  // Flips the address on its own thread while the loop thread runs the Gets; stop ends it early
  // once the Gets are done.
  std::thread flipper([&] {
    for (int i = 0; i < 20000 && !stop; ++i) pool.SetAddress(i % 2 ? a : b);
  });
  auto gets = [&]() -> awaitable<void> {
    for (int i = 0; i < 2000; ++i) co_await pool.Get();
  };
  runToEnd(ioc, gets());
  stop = true;
  flipper.join();
  // The set keeps each distinct address once, so a torn address shows up as an extra entry of
  // another length.
  for (const auto& addr : dialled) EXPECT_TRUE(addr == a || addr == b) << "dialled a torn address of " << addr.size();
}

}  // namespace
}  // namespace zq::tessel
