// The c-ares look-ups against a DNS server of the test's own, named by a resolv.conf and
// hosts file laid over the system's inside the private resolver namespace.
#include "util/resolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "tests/support/dns_server.h"
#include "tests/support/resolver_files.h"

namespace zq {
namespace {

using namespace std::chrono_literals;
using zq::testing::ResolverFiles;
using zq::testing::TestDnsServer;
using clock_type = std::chrono::steady_clock;
using Addrs = std::vector<net::ip::address>;

struct Outcome {
  Addrs addrs;
  error_code ec;
  clock_type::duration took{};
  bool finished = false;
};

class Resolver : public ::testing::Test {
 protected:
  // `slow`: how long the server holds "slow" names (none: for ever).
  void start(std::optional<std::chrono::milliseconds> slow, const std::string& options = "timeout:5 attempts:1",
             const std::string& extra = "") {
    dns_ = std::make_unique<TestDnsServer>(slow);
    files_ = std::make_unique<ResolverFiles>("nameserver " + dns_->address() + "\noptions " + options + "\n" + extra,
                                             "127.0.0.1 localhost\n127.0.0.9 hosted.test\n::9 hosted6.test\n");
    ASSERT_TRUE(files_->ok()) << files_->why();
  }

  // Starts a look-up on ioc_; its outcome lands in the returned record.
  std::shared_ptr<Outcome> lookup(const std::string& host, Family family,
                                  clock_type::time_point deadline = clock_type::time_point::max()) {
    auto out = std::make_shared<Outcome>();
    net::co_spawn(
        ioc_,
        [=]() -> awaitable<void> {
          auto begun = clock_type::now();
          auto [addrs, ec] = co_await LookupHost(host, family, deadline);
          *out = {std::move(addrs), ec, clock_type::now() - begun, true};
        },
        net::detached);
    return out;
  }

  void runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 8s) {
    auto end = clock_type::now() + limit;
    while (!done() && clock_type::now() < end) {
      ioc_.restart();  // run_for stops the io_context whenever it runs out of work
      ioc_.run_for(10ms);
    }
  }

  Outcome lookupNow(const std::string& host, Family family) {
    auto out = lookup(host, family);
    runUntil([&] { return out->finished; });
    return *out;
  }

  std::unique_ptr<TestDnsServer> dns_;
  std::unique_ptr<ResolverFiles> files_;
  net::io_context ioc_{1};
};

const auto v4loop = net::ip::make_address("127.0.0.1");
const auto v6loop = net::ip::make_address("::1");

TEST_F(Resolver, AnswersByNameFamilyAndFile) {
  start(3s);
  struct Case {
    const char* host;
    Family family;
    Addrs want;  // empty: host_not_found
    bool asksServer;
  } cases[] = {
      {"fast1.test", Family::any, {v6loop, v4loop}, true},
      {"fast1.test", Family::v4, {v4loop}, true},
      {"v6only.test", Family::any, {v6loop}, true},
      {"v6only.test", Family::v4, {}, true},
      {"v4only.test", Family::any, {v4loop}, true},
      {"missing.test", Family::any, {}, true},
      {"hosted.test", Family::any, {net::ip::make_address("127.0.0.9")}, false},
      {"hosted6.test", Family::v4, {}, true},  // no IPv4 line: DNS is asked, as by getaddrinfo
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const int before = dns_->totalQueries();
    Outcome o = lookupNow(c.host, c.family);
    ASSERT_TRUE(o.finished);
    EXPECT_LT(o.took, 500ms) << "answered at once";
    if (c.want.empty()) {
      EXPECT_EQ(o.ec, net::error::host_not_found) << o.ec.message();
    } else {
      EXPECT_FALSE(o.ec) << o.ec.message();
      // Sorted as getaddrinfo sorts: loopback IPv6 ahead of IPv4.
      EXPECT_EQ(o.addrs, c.want);
    }
    if (!c.asksServer) {
      EXPECT_EQ(dns_->totalQueries(), before) << "the hosts file answers without a query";
    }
  }
}

TEST_F(Resolver, FollowsTheSearchListOfResolvConf) {
  start(3s, "timeout:5 attempts:1 ndots:1", "search zone.test\n");
  Outcome o = lookupNow("fast", Family::v4);
  EXPECT_FALSE(o.ec) << o.ec.message();
  EXPECT_EQ(o.addrs, Addrs{v4loop});
  EXPECT_EQ(dns_->queries("fast.zone.test"), 1);
}

TEST_F(Resolver, SlowNamesDoNotHoldUpOthers) {
  start(std::nullopt);
  std::vector<std::shared_ptr<Outcome>> slow;
  for (int i = 0; i < 32; ++i) slow.push_back(lookup("slow" + std::to_string(i) + ".test", Family::any));
  runUntil([&] { return dns_->totalQueries() >= 64; }, 2s);
  auto fast = lookup("fast2.test", Family::any);
  runUntil([&] { return fast->finished; }, 2s);
  ASSERT_TRUE(fast->finished);
  EXPECT_FALSE(fast->ec) << fast->ec.message();
  EXPECT_LT(fast->took, 100ms);
  EXPECT_TRUE(std::none_of(slow.begin(), slow.end(), [](auto& o) { return o->finished; }));
}

TEST_F(Resolver, DeadlineEndsTheWaitAndTheQuery) {
  start(std::nullopt);
  auto o = lookup("slow-a.test", Family::any, clock_type::now() + 300ms);
  runUntil([&] { return o->finished; }, 2s);
  ASSERT_TRUE(o->finished);
  EXPECT_EQ(o->ec, net::error::timed_out);
  EXPECT_GE(o->took, 250ms);  // counted from the coroutine's start, after the deadline was set
  EXPECT_LT(o->took, 500ms);
  EXPECT_EQ(RunningLookups(ioc_), 0u) << "nobody waits, so the query is cancelled";
}

TEST_F(Resolver, AnswerAfterTheWaiterLeftTouchesNothingOfIt) {
  // The first asker leaves at 150 ms; both answers come at 400 ms, while the second
  // still waits, so the first query stays in c-ares until then.
  start(400ms);
  auto early = lookup("slow-b.test", Family::any, clock_type::now() + 150ms);
  auto patient = lookup("slow-c.test", Family::any);
  runUntil([&] { return early->finished; }, 2s);
  EXPECT_EQ(early->ec, net::error::timed_out);
  EXPECT_EQ(RunningLookups(ioc_), 2u);
  runUntil([&] { return patient->finished; }, 2s);
  EXPECT_FALSE(patient->ec) << patient->ec.message();
  EXPECT_EQ(patient->addrs, (Addrs{v6loop, v4loop}));
  runUntil([&] { return RunningLookups(ioc_) == 0; }, 2s);
  EXPECT_EQ(RunningLookups(ioc_), 0u);
}

TEST_F(Resolver, ServerThatNeverAnswersFailsAtTheResolverTimeOut) {
  start(std::nullopt, "timeout:1 attempts:1");
  for (Family family : {Family::any, Family::v4}) {
    Outcome o = lookupNow("slow-d.test", family);
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.ec, net::error::host_not_found_try_again) << o.ec.message();
    EXPECT_GE(o.took, 900ms);
    EXPECT_LT(o.took, 2500ms);
  }
}

TEST(ResolverThreads, OneChannelServesAnIoContextRunByManyThreads) {
  TestDnsServer dns(50ms);
  ResolverFiles files("nameserver " + dns.address() + "\n", "");
  ASSERT_TRUE(files.ok()) << files.why();
  net::io_context ioc(4);
  std::atomic<int> good{0};
  for (int i = 0; i < 64; ++i) {
    // A strand per asker, as connections get when no runtime pins them.
    net::co_spawn(
        net::make_strand(ioc),
        [&good, i]() -> awaitable<void> {
          auto [addrs, ec] = co_await LookupHost((i % 2 ? "fast" : "slow") + std::to_string(i) + ".test", Family::any);
          if (!ec && addrs.size() == 2) ++good;
        },
        net::detached);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { ioc.run_for(5s); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 64);
}

}  // namespace
}  // namespace zq
