// The SOCKS5 front end of the running daemon with no line selected: the protocol's
// answers and errors byte by byte, and real clients going direct.
#include <gtest/gtest.h>

#include "tests/support/daemon.h"
#include <unistd.h>

#include "tests/support/servers.h"

using namespace zq::testing;

namespace {

// The daemon is started once for the whole suite and shared by every test in it, the parameterised
// error cases included, so each test opens its own client and reads the one stderr log.
class SocksDaemon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { daemon_ = new Daemon(startDaemon()); }
  static void TearDownTestSuite() {
    daemon_->stop();
    delete daemon_;
  }
  static const std::string& sock() { return daemon_->sock; }
  static bool logHas(const std::string& text, std::chrono::milliseconds wait = 5s) {
    return daemon_->process->waitForStderr(text, wait);
  }
  // Static because SetUpTestSuite and TearDownTestSuite are static; it stays null until the suite
  // starts.
  static Daemon* daemon_;
};
Daemon* SocksDaemon::daemon_ = nullptr;

TEST_F(SocksDaemon, ExactRepliesThenDirectRelay) {
  auto echo = LoopbackServer::echo();
  RawClient c(sock());
  // Only method 2 offered: the answer is still "no authentication".
  c.send(std::vector<std::uint8_t>{5, 1, 2});
  ASSERT_EQ(c.recv(2), (std::vector<std::uint8_t>{5, 0}));
  c.send(socksConnectIPv4("127.0.0.1", std::uint16_t(echo.port())));
  // This is the ten-byte IPv4 form of the success reply: version, success, reserved, address type
  // 1, a four-byte bound address of zeros and a two-byte bound port. The test pins these exact
  // bytes, not the echo server's port.
  ASSERT_EQ(c.recv(10), (std::vector<std::uint8_t>{5, 0, 0, 1, 0, 0, 0, 0, 0x08, 0x43}));
  c.send(std::string("ping over socks"));
  // Asks for 15 bytes, the length of the text sent, so the comparison sees the whole echo.
  auto back = c.recv(15);
  EXPECT_EQ(std::string(back.begin(), back.end()), "ping over socks");
}

TEST_F(SocksDaemon, HalfCloseLetsTheAnswerThrough) {
  // The greeter writes "hello" without waiting for input, so the client reads it right after the
  // SOCKS reply without sending anything.
  auto greeter = LoopbackServer::greetThenEcho("hello");
  RawClient c(sock());
  ASSERT_TRUE(socksConnect(c, socksConnectDomain("localhost", std::uint16_t(greeter.port()))));
  auto got = c.recv(5);
  EXPECT_EQ(std::string(got.begin(), got.end()), "hello");
}

// One malformed exchange: the bytes the client sends and the exact stderr line the daemon must
// write before it closes.
struct ProtocolError {
  const char* name;
  std::vector<std::uint8_t> first;   // sent in one segment
  std::vector<std::uint8_t> second;  // sent after the method answer, when not empty
  const char* logLine;
};

// Lets gtest print a parameter by its name rather than by its bytes.
void PrintTo(const ProtocolError& p, std::ostream* os) { *os << p.name; }

class SocksProtocolError : public SocksDaemon, public ::testing::WithParamInterface<ProtocolError> {};

TEST_P(SocksProtocolError, ClosesWithoutReplyAndLogs) {
  const auto& p = GetParam();
  RawClient c(sock());
  c.send(p.first);
  // An empty second means the fault lies in the greeting itself, so no method answer is expected.
  if (!p.second.empty()) {
    ASSERT_EQ(c.recv(2), (std::vector<std::uint8_t>{5, 0}));
    // Sent in one write, so the request and whatever follows it arrive in one read.
    c.send(p.second);
  }
  EXPECT_TRUE(c.closedByPeer()) << "the connection must end with no reply";
  EXPECT_TRUE(logHas(p.logLine)) << daemon_->process->stderrText();
}

std::vector<std::uint8_t> join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each case's name becomes the test's name suffix. The cases cover greeting version 4, a request
// glued to its greeting, request version 4, command 2 (BIND), address type 2, and bytes that
// follow a complete request.
INSTANTIATE_TEST_SUITE_P(
    Errors, SocksProtocolError,
    ::testing::Values(
        ProtocolError{"greeting_version", {4, 1, 0}, {}, "socks handshake: socks version not supported\n"},
        ProtocolError{"greeting_and_request_in_one_segment",
                      join({5, 1, 0}, socksConnectIPv4("127.0.0.1", 1)),
                      {},
                      "socks handshake: socks authentication get extra data\n"},
        ProtocolError{"request_version", {5, 1, 0}, {4, 1, 0, 1, 127, 0, 0, 1, 0, 80},
                      "socks request: socks version not supported\n"},
        ProtocolError{"bind", {5, 1, 0}, {5, 2, 0, 1, 127, 0, 0, 1, 0, 80}, "socks request: socks command not supported\n"},
        ProtocolError{"address_type", {5, 1, 0}, {5, 1, 0, 2, 127, 0, 0, 1, 0, 80},
                      "socks request: socks addr type not supported\n"},
        ProtocolError{"payload_with_request",
                      {5, 1, 0},
                      join(socksConnectIPv4("127.0.0.1", 1), {'G', 'E', 'T'}),
                      "socks request: socks request get extra data\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocksDaemon, LongestNameIsAcceptedAndDialled) {
  // 255 is the most that the one-byte SOCKS5 name length can hold.
  std::string name(255, 'a');
  RawClient c(sock());
  // Success comes before any dial; the dial of a name that does not resolve then fails.
  ASSERT_TRUE(socksConnect(c, socksConnectDomain(name, 80)));
  EXPECT_TRUE(c.closedByPeer());
  // Only the log line's prefix, up to the dial error, is matched; the text after it is not
  // checked.
  EXPECT_TRUE(logHas("socks local dial: dial tcp " + name + ":80: ")) << daemon_->process->stderrText();
}

TEST_F(SocksDaemon, RequestSplitAcrossReads) {
  auto echo = LoopbackServer::echo();
  RawClient c(sock());
  // The greeting arrives in two reads 20 ms apart and the request one byte per write, so the
  // daemon must keep reading until each message is whole.
  c.send(std::vector<std::uint8_t>{5});
  std::this_thread::sleep_for(20ms);
  c.send(std::vector<std::uint8_t>{1, 0});
  ASSERT_EQ(c.recv(2), (std::vector<std::uint8_t>{5, 0}));
  auto req = socksConnectDomain("loop.test", std::uint16_t(echo.port()));
  for (auto b : req) {
    c.send(std::vector<std::uint8_t>{b});
    std::this_thread::sleep_for(1ms);
  }
  // Only the reply's length is checked; sending "x" and getting it back proves the relay.
  ASSERT_EQ(c.recv(10).size(), 10u);
  c.send(std::string("x"));
  EXPECT_EQ(c.recv(1), (std::vector<std::uint8_t>{'x'}));
}

TEST_F(SocksDaemon, CurlThroughSocks5Hostname) {
  auto web = LoopbackServer([](int fd) {
    char buf[2048];
    if (read(fd, buf, sizeof buf) <= 0) return;
    const std::string res = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\nhello, world";
    if (write(fd, res.data(), res.size()) < 0) return;
  });
  // --socks5-hostname makes curl pass the name to the proxy unresolved, so the daemon, not curl,
  // handles loop.test.
  auto r = run({"/usr/bin/curl", "-sS", "--max-time", "10", "--socks5-hostname", sock(),
                "http://loop.test:" + std::to_string(web.port()) + "/"});
  ASSERT_TRUE(r.status);
  EXPECT_EQ(*r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hello, world");
}

}  // namespace
