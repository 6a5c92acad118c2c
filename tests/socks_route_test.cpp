// The SOCKS5 route decision with a line selected: the daemon's application object runs
// in this process (so a test can select the line), the line is the stand-in zq-line.
#include <gtest/gtest.h>

#include <array>
#include <mutex>

#include "tests/support/daemon.h"
#include "tests/support/servers.h"
#include "util/runtime.h"
#include "zqld/context.h"
#include "zqld/local_app.h"

using namespace zq::testing;
using zq::zqld::LocalApp;

namespace {

// zq-line is started with this token, and selectLine hands the same one to the app.
constexpr const char* kToken = "route-test-token";

class SocksRoute : public ::testing::Test {
 protected:
  // Each test gets its own zq-line, app and block list. The line starts first, because its address
  // must be known before selectLine runs at the end.
  void SetUp() override {
    line_ = std::make_unique<Process>(
        std::vector<std::string>{binPath("zq-line"), "-listen", "127.0.0.1:0", "-token", kToken, "-map",
                                 lineTarget_.addr()},
        secretEnv());
    ASSERT_TRUE(line_->waitForStderr("zq-line: listening on ")) << line_->stderrText();
    // A second wait, for a newline, so the listening line is complete before listeningAddress
    // parses it.
    line_->waitForStderr("\n");
    lineAddr_ = listeningAddress(line_->stderrText(), "zq-line");

    auto options = std::make_shared<zq::zqld::localOptions>(zq::zqld::newLocalOptions());
    // Port 0 on every listener lets the system pick free ports; the SOCKS one is read back from
    // the listener after Main.
    options->ProxyAddress = options->HTTPAddress = options->SOCKAddress = "127.0.0.1:0";
    options->HTMLDocRoot = docRoot();
    options->Secret = kTestSecret;
    runtime_.Start();
    app_ = zq::zqld::newLocalApp(runtime_.context(), options);
    app_->Main();
    sock_ = "127.0.0.1:" + std::to_string(app_->sockListener->local_endpoint().port());
    selectLine(lineAddr_);
  }

  // The app is told to exit before the runtime that runs it is stopped.
  void TearDown() override {
    app_->Exit();
    runtime_.Stop();
  }

  // Environment for zq-line: the shared test secret and the cipher.
  static ProcessOptions secretEnv() {
    ProcessOptions o;
    o.env["ZQLD_SECRET"] = kTestSecret;
    o.env["ZQLD_CIPHER"] = "aes-256-cfb";
    return o;
  }

  // point and token are written under the app's own lock; an empty addr leaves no line selected.
  void selectLine(const std::string& addr) {
    std::unique_lock lock(*app_);
    app_->point = addr;
    app_->token = kToken;
  }

  zq::zqld::BlockList& blocks() { return *app_->ctx().blocks; }

  // CONNECT to host:port, send a line, and return what came back (the echo).
  std::string roundTrip(const std::vector<std::uint8_t>& request, const std::string& text = "ping") {
    RawClient c(sock_);
    // Returns a marker when the SOCKS reply does not come, so the failure shows up in the caller's
    // comparison.
    if (!socksConnect(c, request)) return "<no socks reply>";
    c.send(text);
    auto got = c.recv(text.size());
    return std::string(got.begin(), got.end());
  }

  // The line's destination: every name the line is asked for goes here.
  LoopbackServer lineTarget_ = LoopbackServer::greetThenEcho("");
  std::unique_ptr<Process> line_;
  std::string lineAddr_;
  zq::Runtime runtime_{2};
  std::unique_ptr<LocalApp> app_;
  std::string sock_;
};

TEST_F(SocksRoute, ListedNameGoesToTheLineWithTheToken) {
  blocks().Set("blocked.test");
  EXPECT_EQ(roundTrip(socksConnectDomain("www.blocked.test", 443)), "ping");
  // zq-line closes a connection whose token is wrong, so an echo proves the token.
  EXPECT_TRUE(line_->waitForStderr("zq-line: connect www.blocked.test:443\n")) << line_->stderrText();
}

TEST_F(SocksRoute, ListedPrivateNameStillGoesToTheLine) {
  // A listed name goes to the line even though it resolves to a private address.
  blocks().Set("localhost");
  EXPECT_EQ(roundTrip(socksConnectDomain("localhost", 8443)), "ping");
  EXPECT_TRUE(line_->waitForStderr("zq-line: connect localhost:8443\n")) << line_->stderrText();
}

TEST_F(SocksRoute, UnresolvableNameFailsTheProbeGoesRemoteAndIsLearned) {
  EXPECT_EQ(roundTrip(socksConnectDomain("a.b.nowhere.test", 80)), "ping");
  EXPECT_TRUE(line_->waitForStderr("zq-line: connect a.b.nowhere.test:80\n")) << line_->stderrText();
  // Four labels: learned under the last three.
  EXPECT_TRUE(blocks().Lookup("b.nowhere.test"));
  // The full four-label name itself is not stored.
  EXPECT_FALSE(blocks().Lookup("a.b.nowhere.test"));
}

TEST_F(SocksRoute, PrivateAddressGoesDirect) {
  auto echo = LoopbackServer::echo();
  // A loopback IPv4 goes direct: the echo sees one connection and the line's log never mentions a
  // connect.
  EXPECT_EQ(roundTrip(socksConnectIPv4("127.0.0.1", std::uint16_t(echo.port()))), "ping");
  EXPECT_EQ(echo.accepted(), 1);
  EXPECT_EQ(line_->stderrText().find("zq-line: connect"), std::string::npos) << line_->stderrText();
}

// A CONNECT of address type 4 holding ::ffff:a.b.c.d.
std::vector<std::uint8_t> socksConnectMappedIPv4(std::array<std::uint8_t, 4> v4, std::uint16_t port) {
  // The port is written big-endian; for example, 8443 gives hi 0x20 and lo 0xFB.
  const std::uint8_t hi = std::uint8_t(port >> 8), lo = std::uint8_t(port);
  // Version 5, CONNECT, reserved, type 4, then ten zero bytes and 0xff 0xff before the four IPv4
  // bytes, which is the IPv4-mapped IPv6 form.
  return {5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, v4[0], v4[1], v4[2], v4[3], hi, lo};
}

// ::ffff:127.0.0.1 is tested as 127.0.0.1: private, so it goes direct without a probe
// and a destination that sends nothing teaches no key (such as "0.0.1"); it is dialled
// as given.
TEST_F(SocksRoute, MappedIPv4IsClassifiedAsItsIPv4) {
  auto closer = LoopbackServer::closeAtOnce();
  // Records the list's size beforehand, so any key learned from this connection shows up as
  // growth.
  const std::size_t listed = blocks().List().size();
  RawClient c(sock_);
  ASSERT_TRUE(socksConnect(c, socksConnectMappedIPv4({127, 0, 0, 1}, std::uint16_t(closer.port()))));
  EXPECT_TRUE(c.closedByPeer());
  EXPECT_EQ(closer.accepted(), 1);
  // Gives any learning that follows the close time to land before the list is counted again.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(blocks().List().size(), listed) << "a key was learned";
  EXPECT_EQ(line_->stderrText().find("zq-line: connect"), std::string::npos) << line_->stderrText();

  // Listed under its IPv4 form, it goes to the line.
  blocks().Set("127.0.0.1");
  // Port 9 is never dialled here, because the line maps every destination to lineTarget_.
  EXPECT_EQ(roundTrip(socksConnectMappedIPv4({127, 0, 0, 1}, 9)), "ping");
  EXPECT_TRUE(line_->waitForStderr("zq-line: connect")) << line_->stderrText();
}

TEST_F(SocksRoute, EmptyKeyInTheListDoesNotCatchShortNames) {
  blocks().Set("");
  auto echo = LoopbackServer::echo();
  EXPECT_EQ(roundTrip(socksConnectDomain("localhost", std::uint16_t(echo.port()))), "ping");
  EXPECT_EQ(echo.accepted(), 1) << "localhost must go direct, not to the line";
}

TEST_F(SocksRoute, ProbedDestinationThatSendsNothingIsLearned) {
  auto closer = LoopbackServer::closeAtOnce();
  RawClient c(sock_);
  // The closer accepts and then closes at once, so the client is closed too, and the name is
  // learned from that silence.
  ASSERT_TRUE(socksConnect(c, socksConnectDomain("closer.test", std::uint16_t(closer.port()))));
  EXPECT_TRUE(c.closedByPeer());
  EXPECT_EQ(closer.accepted(), 1) << "the probe's connection is the direct one";
  EXPECT_TRUE(blocks().Lookup("closer.test"));
}

TEST_F(SocksRoute, ProbedDestinationThatAnswersIsNotLearned) {
  // The talker sends "hi" first, so the probe sees data.
  auto talker = LoopbackServer::greetThenEcho("hi");
  {
    RawClient c(sock_);
    ASSERT_TRUE(socksConnect(c, socksConnectDomain("talker.test", std::uint16_t(talker.port()))));
    EXPECT_EQ(c.recv(2), (std::vector<std::uint8_t>{'h', 'i'}));
  }
  // The client was closed when the inner scope ended; the pause lets a late learning show if one
  // were made.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(blocks().Lookup("talker.test"));
  EXPECT_EQ(line_->stderrText().find("zq-line: connect"), std::string::npos);
}

TEST_F(SocksRoute, NoLineSelectedGoesDirectEvenWhenListed) {
  // Clearing the point leaves no line selected, so even a listed name goes direct.
  selectLine("");
  blocks().Set("loop.test");
  auto echo = LoopbackServer::echo();
  EXPECT_EQ(roundTrip(socksConnectDomain("loop.test", std::uint16_t(echo.port()))), "ping");
  EXPECT_EQ(echo.accepted(), 1);
}

TEST_F(SocksRoute, UnreachableLineEndsTheClient) {
  // Nothing listens on a port from freePort, so the dial to the line fails after the SOCKS success
  // was sent, and the client is closed.
  selectLine("127.0.0.1:" + std::to_string(freePort()));
  blocks().Set("blocked.test");
  RawClient c(sock_);
  ASSERT_TRUE(socksConnect(c, socksConnectDomain("blocked.test", 80)));
  EXPECT_TRUE(c.closedByPeer());
}

}  // namespace
