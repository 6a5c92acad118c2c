// The refresh timer with the account-service client: ticks refresh with the stored
// token, do nothing without one, and a failure is logged without the token.
#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <thread>

#include "tests/api_client.h"
#include "util/runtime.h"
#include "zqld/context.h"
#include "zqld/local_app.h"

using namespace zq::testing;

namespace {

constexpr const char* kConfig = R"({"accounts": {"tok-SECRET-tick": {"lines": [
  {"code": "hk", "name": "香港", "addr": "127.0.0.1:19001", "cipher": "127.0.0.1:19002"}]}}})";

struct TickCase {
  const char* name;
  std::string token;
  bool reachable;
  size_t refreshes;  // requests seen in the window, at least
  bool warned;
};

void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }

class RefreshTimer : public ::testing::TestWithParam<TickCase> {};

TEST_P(RefreshTimer, TicksWithTheStoredToken) {
  const auto& c = GetParam();
  AccountService account(kConfig);
  auto options = std::make_shared<zq::zqld::localOptions>(zq::zqld::newLocalOptions());
  options->ProxyAddress = options->HTTPAddress = options->SOCKAddress = "127.0.0.1:0";
  options->HTMLDocRoot = docRoot();
  options->Secret = kTestSecret;
  options->Token = c.token;
  options->AUTHAddress = c.reachable ? account.addr : "127.0.0.1:" + std::to_string(freePort());
  options->UpdateInterval = std::chrono::milliseconds(100);

  ::testing::internal::CaptureStderr();
  zq::Runtime runtime(2);
  runtime.Start();
  auto app = zq::zqld::newLocalApp(runtime.context(), options);
  app->Main();
  std::this_thread::sleep_for(700ms);
  size_t lines = 0;
  {
    std::shared_lock lock(*app);
    lines = app->points.size();
  }
  app->Exit();
  runtime.Stop();
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_GE(account.paths(c.refreshes).size(), c.refreshes) << log;
  if (c.refreshes == 0) {
    EXPECT_TRUE(account.paths().empty());
  }
  EXPECT_EQ(lines, c.reachable && !c.token.empty() ? 1u : 0u);
  EXPECT_EQ(log.find("warn: app update proxies failed - account service request failed - ") != std::string::npos,
            c.warned)
      << log;
  EXPECT_EQ(log.find("tok-SECRET"), std::string::npos) << log;
  EXPECT_NE(log.find("timer exit ..."), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Ticks, RefreshTimer,
                         ::testing::Values(TickCase{"refreshes", "tok-SECRET-tick", true, 3, false},
                                           TickCase{"noToken", "", true, 0, false},
                                           TickCase{"unreachable", "tok-SECRET-tick", false, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The largest periods -update takes, with a token stored: the first tick lies centuries
// ahead, so the account service hears nothing. A deadline that wrapped into the past
// would refresh without pause.
TEST(RefreshTimerPeriod, HugeUpdateNeverTicks) {
  AccountService account(kConfig);
  ASSERT_FALSE(account.addr.empty()) << account.process->stderrText();
  for (const char* minutes : {"153722867", "153722868", "9223372036854775807"}) {
    Daemon daemon =
        startDaemon({"-auth=" + account.addr, "-token=tok-SECRET-tick", std::string("-update=") + minutes});
    ASSERT_FALSE(daemon.http.empty()) << daemon.process->stderrText();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(daemon.stop(), 0) << minutes;
    EXPECT_EQ(account.paths().size(), 0u) << "-update=" << minutes;
    EXPECT_EQ(daemon.process->stderrText().find("update proxies"), std::string::npos) << "-update=" << minutes;
  }
}

}  // namespace
