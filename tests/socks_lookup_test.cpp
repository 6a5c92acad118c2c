// Name look-ups of the SOCKS5 front end against a DNS server of the test's own: the
// daemon's application object runs in this process with a line selected, and the
// resolver files that name the server are laid over the private namespace's own.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "tests/support/daemon.h"
#include "tests/support/dns_server.h"
#include "tests/support/resolver_files.h"
#include "tests/support/servers.h"
#include "util/runtime.h"
#include "zqld/context.h"
#include "zqld/local_app.h"

using namespace zq::testing;
using zq::zqld::LocalApp;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr const char* kToken = "lookup-test-token";

class SocksLookups : public ::testing::Test {
 protected:
  // `options`: resolv.conf's; `slow`: how long the server holds "slow" names.
  void start(const std::string& options, std::optional<std::chrono::milliseconds> slow = std::nullopt) {
    dns_ = std::make_unique<TestDnsServer>(slow);
    files_ = std::make_unique<ResolverFiles>("nameserver " + dns_->address() + "\noptions " + options + "\n",
                                             "127.0.0.1 localhost\n127.0.0.1 hosted.test\n");
    ASSERT_TRUE(files_->ok()) << files_->why();
    ProcessOptions env;
    env.env["ZQLD_SECRET"] = kTestSecret;
    env.env["ZQLD_CIPHER"] = "aes-256-cfb";
    line_ = std::make_unique<Process>(std::vector<std::string>{binPath("zq-line"), "-listen", "127.0.0.1:0", "-token",
                                                               kToken, "-map", lineTarget_.addr()},
                                      env);
    ASSERT_TRUE(line_->waitForStderr("zq-line: listening on ")) << line_->stderrText();
    line_->waitForStderr("\n");

    auto options_ = std::make_shared<zq::zqld::localOptions>(zq::zqld::newLocalOptions());
    options_->ProxyAddress = options_->HTTPAddress = options_->SOCKAddress = "127.0.0.1:0";
    options_->HTMLDocRoot = docRoot();
    options_->Secret = kTestSecret;
    runtime_.Start();
    app_ = zq::zqld::newLocalApp(runtime_.context(), options_);
    app_->Main();
    sock_ = "127.0.0.1:" + std::to_string(app_->sockListener->local_endpoint().port());
    std::unique_lock lock(*app_);
    app_->point = listeningAddress(line_->stderrText(), "zq-line");
    app_->token = kToken;
  }

  void TearDown() override {
    if (app_) app_->Exit();
    runtime_.Stop();
  }

  bool learned(const std::string& key) { return app_->ctx().blocks->Lookup(key); }
  bool lineAsked(const std::string& hostPort) {
    return line_->stderrText().find("zq-line: connect " + hostPort + "\n") != std::string::npos;
  }

  // One exchange through the proxy with the echo server behind `host`; how long it took.
  std::pair<std::string, clock_type::duration> echoThrough(const std::string& host, int port) {
    auto begun = clock_type::now();
    RawClient c(sock_);
    if (!socksConnect(c, socksConnectDomain(host, std::uint16_t(port)))) return {"<no socks reply>", {}};
    c.send("ping");
    auto got = c.recv(4, 10s);
    return {std::string(got.begin(), got.end()), clock_type::now() - begun};
  }

  LoopbackServer lineTarget_ = LoopbackServer::greetThenEcho("");
  std::unique_ptr<TestDnsServer> dns_;
  std::unique_ptr<ResolverFiles> files_;
  std::unique_ptr<Process> line_;
  zq::Runtime runtime_{2};
  std::unique_ptr<LocalApp> app_;
  std::string sock_;
};

TEST_F(SocksLookups, SlowLookupsInFlightDoNotHoldUpAFastName) {
  // The system resolver's own pace: 5 s a try, two rounds, and the slow names never come.
  start("timeout:5 attempts:2");
  std::vector<std::unique_ptr<RawClient>> waiting;
  for (int i = 0; i < 24; ++i) {
    waiting.push_back(std::make_unique<RawClient>(sock_));
    ASSERT_TRUE(socksConnect(*waiting.back(), socksConnectDomain("slow" + std::to_string(i) + ".test", 80)));
  }
  for (int i = 0; i < 100 && dns_->totalQueries() < 24; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(dns_->totalQueries(), 24) << "the slow look-ups are in flight";

  auto echo = LoopbackServer::echo();
  auto [got, took] = echoThrough("fast1.test", echo.port());
  EXPECT_EQ(got, "ping");
  EXPECT_LT(took, 1s) << "took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_EQ(echo.accepted(), 1) << "went direct";
  EXPECT_FALSE(learned("fast1.test"));
  EXPECT_FALSE(lineAsked("fast1.test:" + std::to_string(echo.port())));
}

TEST_F(SocksLookups, NameInTheHostsFileGoesDirectWithoutAQuery) {
  start("timeout:5 attempts:2");
  auto echo = LoopbackServer::echo();
  auto [got, took] = echoThrough("hosted.test", echo.port());
  EXPECT_EQ(got, "ping");
  EXPECT_EQ(echo.accepted(), 1);
  EXPECT_EQ(dns_->queries("hosted.test"), 0);
}

TEST_F(SocksLookups, NameThatDoesNotExistFailsAtOnce) {
  start("timeout:5 attempts:2");
  auto [got, took] = echoThrough("a.b.missing.test", 80);
  // The probe fails at once, learns the name and sends the client to the line.
  EXPECT_EQ(got, "ping");
  EXPECT_LT(took, 500ms);
  EXPECT_TRUE(lineAsked("a.b.missing.test:80")) << line_->stderrText();
  EXPECT_TRUE(learned("b.missing.test"));
}

TEST_F(SocksLookups, SilentServerFailsTheProbeAtItsTimeOut) {
  // The China test waits for the resolver's 3 s, then the probe's 2.4 s cover its own
  // look-up, which would have taken 3 s more.
  start("timeout:3 attempts:1");
  ::testing::internal::CaptureStderr();
  auto [got, took] = echoThrough("slow-x.test", 80);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, "ping");
  EXPECT_GE(took, 5200ms);
  EXPECT_LT(took, 7s);
  EXPECT_NE(log.find("dial timeout failed: slow-x.test:80 dial tcp slow-x.test:80: i/o timeout"), std::string::npos)
      << log;
  EXPECT_TRUE(learned("slow-x.test"));
}

}  // namespace
