// End to end through the stand-in line server: DialWithRawAddr to zq-line, which dials a
// loopback echo server, and the bytes come back through both cipher streams.
#include <gtest/gtest.h>

#include "streamcipher/conn.h"
#include "streamcipher/tests/support.h"
#include "tests/support/process.h"

namespace zq::streamcipher {
namespace {

using namespace std::chrono_literals;
using testing::bytes;
using testing::domainRaw;
using zq::testing::Process;

// The line receives the secret through ZQLD_SECRET and the token through -token. The client uses
// the same values, so its cipher and header match.
const std::string secret = "line-secret";
const std::string token = "line-token";

// The line listens on port 0, so the system picks a port, which the tests read back from stderr.
// An empty method unsets ZQLD_CIPHER so the line's default method applies. Waiting for "listening
// on" means the address has been printed before the function returns.
std::unique_ptr<Process> startLine(const std::string& method, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv{zq::testing::binPath("zq-line"), "-listen", "127.0.0.1:0", "-token", token};
  argv.insert(argv.end(), extra.begin(), extra.end());
  zq::testing::ProcessOptions options;
  options.env["ZQLD_SECRET"] = secret;
  if (method.empty())
    options.unsetEnv.push_back("ZQLD_CIPHER");
  else
    options.env["ZQLD_CIPHER"] = method;
  auto p = std::make_unique<Process>(argv, options);
  EXPECT_TRUE(p->waitForStderr("listening on")) << p->stderrText();
  return p;
}

// Sends 100 KiB in uneven writes while reading the echo; true when it all came back.
awaitable<void> echoThrough(Conn& conn, std::string label) {
  bytes sent(100 * 1024);
  // Adding i/251 shifts the sequence i*7 once every 251 bytes, so bytes 256 apart always differ
  // and the data never repeats with a 256-byte period.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = std::uint8_t(i * 7 + i / 251);
  auto executor = co_await net::this_coro::executor;
  // The writer runs detached on the same executor so that writing and reading the echo interleave.
  // Sending everything before reading could stall once the socket buffers fill.
  net::co_spawn(
      executor,
      [&]() -> awaitable<void> {
        // The piece sizes cycle, so 1-byte and 20000-byte writes both occur, with sizes that don't
        // line up with cipher blocks.
        std::size_t sizes[] = {1, 100, 4096, 777, 20000};
        for (std::size_t at = 0, k = 0; at < sent.size(); ++k) {
          std::size_t n = std::min(sizes[k % 5], sent.size() - at);
          auto [err, w] = co_await conn.Write(std::span(sent).subspan(at, n));
          EXPECT_FALSE(err) << label << ": " << err.message();
          if (err) co_return;
          at += n;
        }
      },
      net::detached);
  bytes got;
  bytes buf(4096);
  while (got.size() < sent.size()) {
    auto [err, n] = co_await conn.Read(buf);
    // Bytes are kept before err is checked, so the failure message counts everything that arrived.
    got.insert(got.end(), buf.begin(), buf.begin() + long(n));
    if (err) {
      ADD_FAILURE() << label << ": read failed after " << got.size() << " bytes: " << err.message();
      break;
    }
  }
  EXPECT_TRUE(got == sent) << label << ": echo differs";
  conn.Close();
}

class ThroughLine : public ::testing::TestWithParam<std::string> {};

TEST_P(ThroughLine, EchoComesBackIntact) {
  const std::string method = GetParam();
  testing::echoServer echo;
  // -map makes the line dial the echo server whatever the header names; here the header names
  // echo.test:7.
  auto line = startLine(method, {"-map", "127.0.0.1:" + std::to_string(echo.port())});
  // The address the line chose is read from its stderr; an empty result means it was not found.
  std::string address = zq::testing::listeningAddress(line->stderrText(), "zq-line");
  ASSERT_FALSE(address.empty()) << line->stderrText();

  net::io_context context;
  auto [tmpl, err] = NewCipher(method, secret);
  ASSERT_FALSE(err) << err.text();
  testing::runTask(context, [&]() -> awaitable<void> {
    auto [conn, err] = co_await DialWithRawAddr(domainRaw("echo.test", 7), address, token, tmpl->Copy());
    EXPECT_FALSE(err) << err.text();
    if (conn) co_await echoThrough(*conn, method);
  }());
  // Even with -map in place, the line logs the host and port from the header.
  EXPECT_TRUE(line->waitForStderr("zq-line: connect echo.test:7", 2s)) << line->stderrText();
  // The whole stderr is searched, so the token must not appear in any log line.
  EXPECT_EQ(line->stderrText().find(token), std::string::npos) << "the token must not be logged";
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, ThroughLine,
                         ::testing::Values("aes-128-cfb", "aes-192-cfb", "aes-256-cfb", "bf-cfb", "cast5-cfb",
                                           "des-cfb", "rc4", "table"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// No -map: the line dials the IPv4 address of the header; no ZQLD_CIPHER: aes-256-cfb.
TEST(Line, DialsTheNamedAddressWithTheDefaultMethod) {
  testing::echoServer echo;
  auto line = startLine("");
  std::string address = zq::testing::listeningAddress(line->stderrText(), "zq-line");
  std::uint16_t port = echo.port();
  bytes raw{1, 127, 0, 0, 1, std::uint8_t(port >> 8), std::uint8_t(port)};
  net::io_context context;
  testing::runTask(context, [&]() -> awaitable<void> {
    auto [conn, err] = co_await DialWithRawAddr(raw, address, token, NewCipher("aes-256-cfb", secret).first->Copy());
    EXPECT_FALSE(err) << err.text();
    if (conn) co_await echoThrough(*conn, "direct");
  }());
  // Exactly one accepted connection shows the line dialled the address in the header itself.
  EXPECT_EQ(echo.accepted(), 1);
  EXPECT_TRUE(line->waitForStderr("zq-line: connect 127.0.0.1:" + std::to_string(port), 2s)) << line->stderrText();
}

// With a wrong token, the dial and header write still succeed, because the client gets no answer
// before it reads. The line then closes the connection, which shows up as eof or a reset, and the
// echo server is never dialled.
TEST(Line, WrongTokenIsClosed) {
  testing::echoServer echo;
  auto line = startLine("rc4", {"-map", "127.0.0.1:" + std::to_string(echo.port())});
  std::string address = zq::testing::listeningAddress(line->stderrText(), "zq-line");
  net::io_context context;
  testing::runTask(context, [&]() -> awaitable<void> {
    auto [conn, err] = co_await DialWithRawAddr(domainRaw("echo.test", 7), address, "not-the-token",
                                                NewCipher("rc4", secret).first->Copy());
    EXPECT_FALSE(err) << err.text();
    if (!conn) co_return;
    bytes buf(16);
    auto [rerr, n] = co_await conn->Read(buf);
    EXPECT_TRUE(rerr == net::error::eof || rerr == net::error::connection_reset) << rerr.message();
    EXPECT_EQ(n, 0u);
  }());
  EXPECT_EQ(echo.accepted(), 0);
}

// An empty secret and an unknown method must each stop the line at start-up with exit status 1 and
// a message naming the cause.
TEST(Line, RefusesToStartWithoutSecretOrWithUnknownMethod) {
  struct {
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {{{"ZQLD_SECRET", ""}}, "ZQLD_SECRET"},
      {{{"ZQLD_SECRET", "s"}, {"ZQLD_CIPHER", "rc5"}}, "Unsupported encryption method: rc5"},
  };
  for (const auto& c : cases) {
    zq::testing::ProcessOptions options;
    options.env = c.env;
    auto r = zq::testing::run({zq::testing::binPath("zq-line"), "-listen", "127.0.0.1:0", "-token", "t"}, options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace zq::streamcipher
