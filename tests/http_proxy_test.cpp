// The HTTP proxy front end end to end: curl and raw clients through the daemon's proxy
// listener, the encrypted tunnel and the stand-in line (zq-line), to servers on loopback.
// The application object runs in this process, so a test can select the line.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "tessel/cipher.h"
#include "tessel/prepare_pool.h"
#include "tests/api_client.h"
#include "tests/support/daemon.h"
#include "tests/support/servers.h"
#include "util/runtime.h"
#include "zqld/context.h"
#include "zqld/local_app.h"

using namespace zq::testing;
using zq::zqld::LocalApp;

namespace {

// The token zq-line is started with. The daemon adds it to forwarded requests as X-Mrv-Token,
// where the stream tests look for it.
constexpr const char* kToken = "proxy-test-token";

std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// An origin web server: records each request it gets and answers it with `body`. With
// waitForEnd it answers only once the client has ended its side of the stream.
struct Origin {
  // The handler runs for each accepted connection. With an empty marker, readUntil reads to the
  // end of the stream; otherwise it reads up to the blank line that ends the head. The reply sets
  // Content-Length and Connection: close so the client knows where the body ends.
  explicit Origin(std::string body, bool waitForEnd = false)
      : server([this, body, waitForEnd](int fd) {
          std::string request = readUntil(fd, waitForEnd ? "" : "\r\n\r\n");
          {
            // Handlers can run on other threads than the test, which reads requests through
            // seen().
            std::lock_guard lock(mu);
            requests.push_back(request);
          }
          sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body);
        }) {}
  // Returns a copy taken under the lock.
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return requests;
  }
  std::mutex mu;
  std::vector<std::string> requests;
  // Declared after mu and requests, so it is built after the state its handler uses and destroyed
  // before that state.
  LoopbackServer server;
};

// Proxy variables are cleared so curl and chromium use only the -x or PAC proxy they are given; a
// no_proxy entry could otherwise send loop.test direct.
ProcessOptions curlEnv() {
  ProcessOptions o;
  o.unsetEnv = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
  return o;
}

// The daemon in this process and zq-line with its tunnel endpoint, both on `method`.
class HttpProxy : public ::testing::TestWithParam<const char*> {
 protected:
  // Starts zq-line with the same method and secret the daemon gets. It then brings up the daemon
  // in this process and points it at the line's tunnel.
  void SetUp() override {
    ProcessOptions env;
    env.env["ZQLD_SECRET"] = kTestSecret;
    env.env["ZQLD_CIPHER"] = GetParam();
    line_ = std::make_unique<Process>(std::vector<std::string>{binPath("zq-line"), "-listen", "127.0.0.1:0", "-tunnel",
                                                               "127.0.0.1:0", "-token", kToken},
                                      env);
    ASSERT_TRUE(line_->waitForStderr("zq-line tunnel: listening on ")) << line_->stderrText();
    // The listening message can arrive in pieces. Waiting for its newline keeps the address from
    // being read half-written, and the loop below retries up to 100 times, 10 ms apart.
    line_->waitForStderr("\n", 1s);
    for (int i = 0; i < 100 && tunnelAddr_.empty(); ++i) {
      tunnelAddr_ = listeningAddress(line_->stderrText(), "zq-line tunnel");
      if (tunnelAddr_.empty()) std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(tunnelAddr_.empty()) << line_->stderrText();

    // Every listener uses port 0; the real proxy port is read back from the listener once Main has
    // opened it.
    auto options = std::make_shared<zq::zqld::localOptions>(zq::zqld::newLocalOptions());
    options->ProxyAddress = options->HTTPAddress = options->SOCKAddress = "127.0.0.1:0";
    options->HTMLDocRoot = docRoot();
    // Must equal the line's ZQLD_CIPHER, or neither side can read the other.
    options->Cipher = GetParam();
    options->Secret = kTestSecret;
    // The runtime runs before newLocalApp takes its context and Main opens listeners on it.
    runtime_.Start();
    app_ = zq::zqld::newLocalApp(runtime_.context(), options);
    app_->Main();
    proxy_ = "127.0.0.1:" + std::to_string(app_->proxyListener->local_endpoint().port());
    selectLine(tunnelAddr_, kToken);
  }

  // app_ is null when SetUp stopped at an ASSERT before creating it. Exit comes before the runtime
  // stops.
  void TearDown() override {
    if (app_) app_->Exit();
    runtime_.Stop();
  }

  // Changes point, token and the prepare pool's address together under the app's own lock. An
  // empty tunnel also empties point.
  void selectLine(const std::string& tunnel, const std::string& token) {
    std::unique_lock lock(*app_);
    app_->point = tunnel.empty() ? "" : "127.0.0.1:1";  // the stream-cipher endpoint is not used here
    app_->token = token;
    app_->ctx().preparePool->SetAddress(tunnel);
  }

  // -sS hides progress but keeps errors. -w appends a newline and the status code, so a body "abc"
  // answered with 200 reads "abc\n200", and an empty 403 reads "\n403". curl's 10 s limit ends
  // before run's 15 s.
  RunResult curl(std::vector<std::string> args) {
    std::vector<std::string> argv{"/usr/bin/curl",    "-sS", "--max-time",    "10", "-x",
                                  "http://" + proxy_, "-w",  "\n%{http_code}"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, curlEnv(), 15s);
  }

  std::unique_ptr<Process> line_;
  std::string tunnelAddr_;
  // Declared before app_, so app_ is destroyed first while the runtime object still exists.
  zq::Runtime runtime_{2};
  std::unique_ptr<LocalApp> app_;
  std::string proxy_;
};

// curl sends the absolute URI to the proxy. The origin must see exactly one request, in origin
// form and without the token header, and the line logs the full URL.
TEST_P(HttpProxy, AbsoluteUriGetGoesThroughTheLine) {
  Origin origin("hello through the tunnel");
  std::string url = "http://loop.test:" + std::to_string(origin.server.port()) + "/path/x?q=1&r=2";
  auto r = curl({url});
  EXPECT_EQ(r.out, "hello through the tunnel\n200") << r.err;
  ASSERT_EQ(origin.seen().size(), 1u);
  // The line passed the request on in origin form; the token header stopped at the line.
  EXPECT_EQ(origin.seen()[0].rfind("GET /path/x?q=1&r=2 HTTP/1.1\r\n", 0), 0u) << origin.seen()[0];
  EXPECT_EQ(origin.seen()[0].find("X-Mrv-Token"), std::string::npos) << origin.seen()[0];
  EXPECT_TRUE(line_->waitForStderr("zq-line: tunnel GET " + url + "\n")) << line_->stderrText();
}

TEST_P(HttpProxy, ConnectReachesALocalTlsServer) {
  // The folder name carries the process id, so concurrent test binaries keep their keys apart.
  auto dir = std::filesystem::temp_directory_path() / ("zq-tls-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
  // A self-signed P-256 certificate for loop.test, valid for one day, with an unencrypted key.
  auto gen = run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-subj", "/CN=loop.test", "-days", "1", "-keyout", key, "-out", cert});
  ASSERT_EQ(gen.status, 0) << gen.err;
  int port = freePort();
  Process tls({"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert, "-key",
               key, "-www", "-quiet"});
  // Ready once it accepts connections.
  for (int i = 0; i < 200; ++i) {
    RawClient probe("127.0.0.1:" + std::to_string(port));
    if (probe.connected()) break;
    std::this_thread::sleep_for(20ms);
  }
  // An https URL through an HTTP proxy makes curl open the tunnel with CONNECT, and -k accepts the
  // self-signed certificate. The -www status page contains the text "s_server", which shows the
  // TLS exchange ran end to end.
  auto r = curl({"-k", "https://loop.test:" + std::to_string(port) + "/"});
  std::filesystem::remove_all(dir);
  EXPECT_NE(r.out.find("s_server"), std::string::npos) << r.out << r.err;
  EXPECT_TRUE(line_->waitForStderr("zq-line: tunnel CONNECT loop.test:" + std::to_string(port) + "\n"))
      << line_->stderrText();
}

// With a token the line does not hold, the line answers 403 with an empty body and the origin gets
// nothing.
TEST_P(HttpProxy, TheLineChecksTheTokenHeader) {
  Origin origin("never sent");
  selectLine(tunnelAddr_, "someone-elses-token");
  auto r = curl({"http://loop.test:" + std::to_string(origin.server.port()) + "/"});
  EXPECT_EQ(r.out, "\n403") << r.err;
  EXPECT_TRUE(origin.seen().empty());
  EXPECT_TRUE(line_->waitForStderr("zq-line: tunnel: wrong token")) << line_->stderrText();
}

TEST_P(HttpProxy, ClientThatHalfClosesStillGetsTheAnswer) {
  // The origin answers only after it has seen the end of the request stream, which has
  // to cross the daemon and the line.
  Origin origin("after the end", true);
  RawClient c(proxy_);
  std::string host = "loop.test:" + std::to_string(origin.server.port());
  c.send("GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  // Ends only the client's sending side; the reading side stays open for the answer.
  c.shutdownWrite();
  std::string answer = text(c.recv(65536));
  EXPECT_NE(answer.find("\r\n\r\nafter the end"), std::string::npos) << answer;
}

TEST_P(HttpProxy, BytesSentWithTheConnectHeadAreNotLost) {
  auto echo = LoopbackServer::echo();
  RawClient c(proxy_);
  std::string target = "loop.test:" + std::to_string(echo.port());
  // Head and the first tunnel bytes in one segment: the server has read both.
  c.send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\nearly bytes");
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  // After the 200 reply, the 11 bytes that rode with the head must come back from the echo server
  // before anything sent later.
  EXPECT_EQ(text(c.recv(established.size())), established);
  EXPECT_EQ(text(c.recv(11)), "early bytes");
  c.send(std::string("later"));
  EXPECT_EQ(text(c.recv(5)), "later");
}

TEST_P(HttpProxy, ADownloadOfShortPiecesPausesAndBurstsArrivesWhole) {
  // Bursts far past one relay buffer between short pieces and quiet spells: the line
  // encrypts some chunks on a worker and some in place, and must keep their order.
  std::string burst(3 << 20, '\0');
  // Byte i is (i*131 + i/977) & 0xff; for i = 1000 that is 131001 & 0xff = 185. The slow i/977
  // term keeps the pattern from repeating every 256 bytes, so a chunk out of order shows up.
  for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = char((i * 131 + i / 977) & 0xff);
  // The handler sends "first", waits 50 ms, sends the burst, waits again, sends "last", then
  // returns.
  LoopbackServer source([&burst](int fd) {
    sendAll(fd, "first");
    std::this_thread::sleep_for(50ms);
    sendAll(fd, burst);
    std::this_thread::sleep_for(50ms);
    sendAll(fd, "last");
  });
  RawClient c(proxy_);
  std::string target = "loop.test:" + std::to_string(source.port());
  c.send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  EXPECT_EQ(text(c.recv(established.size())), established);
  // want is 5 + 3,145,728 + 4 = 3,145,737 bytes.
  std::string want = "first" + burst + "last";
  std::string got = text(c.recv(want.size(), 10s));
  EXPECT_EQ(got.size(), want.size());
  // Compared with == so a failure does not print megabytes of data.
  EXPECT_TRUE(got == want) << "the bytes differ";
  // The source's handler returned after "last", so the client must see the stream end.
  EXPECT_TRUE(c.closedByPeer());
}

// Test names may hold only letters, digits and underscores, so "aes-256-cfb" is shown as
// aes256cfb.
INSTANTIATE_TEST_SUITE_P(Methods, HttpProxy, ::testing::Values("aes-256-cfb", "rc4"),
                         [](const auto& info) { return std::string(info.param) == "rc4" ? "rc4" : "aes256cfb"; });

// A line that records the plaintext of each tunnel connection until the daemon ends its
// side, then answers 204 (or, with closeAtOnce, closes as soon as the first bytes came).
struct RecordingLine {
  // Each connection gets a new aes-256-cfb cipher from kTestSecret, matching HttpProxyStream. The
  // recorded text is readable only if the daemon also began that stream from the key's first
  // state.
  explicit RecordingLine(bool closeAtOnce = false)
      : server([this, closeAtOnce](int fd) {
          auto cipher = zq::tessel::NewCipher("aes-256-cfb", kTestSecret).first;
          std::string plain;
          if (closeAtOnce) {
            char buf[4096];
            // A single read of up to 4096 bytes; a read error counts as zero bytes.
            ssize_t n = read(fd, buf, sizeof buf);  // the first bytes, then away
            plain.assign(buf, std::size_t(std::max<ssize_t>(n, 0)));
          } else {
            plain = readUntil(fd, "");
          }
          // Decrypts in place: the input and output spans cover the same bytes.
          cipher->decrypt(std::span(reinterpret_cast<std::uint8_t*>(plain.data()), plain.size()),
                          std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
          {
            std::lock_guard lock(mu);
            streams.push_back(plain);
          }
          if (closeAtOnce) return;
          std::string answer = "HTTP/1.1 204 No Content\r\n\r\n";
          // The answer is encrypted with the connection's cipher before it is sent.
          cipher->encrypt(std::span(reinterpret_cast<std::uint8_t*>(answer.data()), answer.size()),
                          std::span(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()));
          sendAll(fd, answer);
        }) {}
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return streams;
  }
  std::mutex mu;
  std::vector<std::string> streams;
  LoopbackServer server;
};

// The app runs in this process on aes-256-cfb with no line selected. Tests choose one with select
// or leave it unset.
class HttpProxyStream : public ::testing::Test {
 protected:
  void SetUp() override {
    auto options = std::make_shared<zq::zqld::localOptions>(zq::zqld::newLocalOptions());
    options->ProxyAddress = options->HTTPAddress = options->SOCKAddress = "127.0.0.1:0";
    options->HTMLDocRoot = docRoot();
    options->Cipher = "aes-256-cfb";
    options->Secret = kTestSecret;
    runtime_.Start();
    app_ = zq::zqld::newLocalApp(runtime_.context(), options);
    app_->Main();
    proxy_ = "127.0.0.1:" + std::to_string(app_->proxyListener->local_endpoint().port());
  }
  void TearDown() override {
    app_->Exit();
    runtime_.Stop();
  }
  // Like HttpProxy::selectLine, with the token fixed to kToken.
  void select(const std::string& tunnel) {
    std::unique_lock lock(*app_);
    app_->point = "127.0.0.1:1";
    app_->token = kToken;
    app_->ctx().preparePool->SetAddress(tunnel);
  }
  zq::Runtime runtime_{2};
  std::unique_ptr<LocalApp> app_;
  std::string proxy_;
};

TEST_F(HttpProxyStream, OnlyTheFirstRequestIsRewrittenEachConnectionWithAFreshCipher) {
  RecordingLine line;
  select(line.server.addr());
  const std::string first = "GET http://loop.test/a HTTP/1.1\r\nHost: loop.test\r\nUser-Agent: t\r\n\r\n";
  const std::string second = "GET http://loop.test/b HTTP/1.1\r\nHost: loop.test\r\n\r\n";
  // Two connections at once: each must start from the key's first state.
  RawClient a(proxy_), b(proxy_);
  a.send(first + second);  // pipelined: the second request sits in the server's buffer
  b.send(first);
  // Both clients end their sending side, which RecordingLine waits for before it records and
  // answers.
  b.shutdownWrite();
  a.shutdownWrite();
  EXPECT_EQ(text(a.recv(65536)), "HTTP/1.1 204 No Content\r\n\r\n");
  EXPECT_EQ(text(b.recv(65536)), "HTTP/1.1 204 No Content\r\n\r\n");
  // The token header goes last in the first head, just before the blank line.
  const std::string rewritten =
      "GET http://loop.test/a HTTP/1.1\r\nHost: loop.test\r\nUser-Agent: t\r\nX-Mrv-Token: proxy-test-token\r\n\r\n";
  auto seen = line.seen();
  // Connections can reach the line in either order. After sorting, the shorter stream, a prefix of
  // the other, comes first.
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], rewritten);
  EXPECT_EQ(seen[1], rewritten + second) << "the later request travels as the client sent it";
}

TEST_F(HttpProxyStream, LineClosingAtOnceEndsTheClientWithoutAnAnswer) {
  // The line closes after its first read, so the client must see the connection end with nothing
  // written back.
  RecordingLine line(true);
  select(line.server.addr());
  RawClient c(proxy_);
  c.send(std::string("GET http://loop.test/ HTTP/1.1\r\nHost: loop.test\r\n\r\n"));
  EXPECT_TRUE(c.closedByPeer()) << "the daemon writes no answer of its own";
}

// Without a select call the pool has no address. The answer is a 500 whose body begins with the
// fixed error prefix and names "missing address", and the origin must see no connection.
TEST_F(HttpProxyStream, NoLineSelectedAnswers500AndNeverGoesDirect) {
  Origin origin("direct");
  auto r = run({"/usr/bin/curl", "-sS", "--max-time", "10", "-x", "http://" + proxy_, "-w", "\n%{http_code}",
                "http://127.0.0.1:" + std::to_string(origin.server.port()) + "/"},
               curlEnv(), 15s);
  EXPECT_EQ(r.out.rfind("建立Morvane线路失败:", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("missing address"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 4), "\n500") << r.out;
  EXPECT_EQ(origin.server.accepted(), 0);
}

// The method setting serves both transports. The real daemon, signed in through the
// stand-in account service, runs with each of the eight stream-cipher methods: SOCKS5
// reaches the line, and with a method the tunnel lacks each HTTP-proxy request fails
// alone, with its reason, while a SOCKS5 relay opened before it goes on.
class EveryStreamMethod : public ::testing::TestWithParam<const char*> {};

TEST_P(EveryStreamMethod, SocksGoesThroughTheLineAndTheProxyFailsOnlyItsRequest) {
  const std::string method = GetParam();
  const bool tunnelMethod = method == "rc4" || method == "aes-256-cfb";
  auto echo = LoopbackServer::echo();
  ProcessOptions env;
  env.env["ZQLD_SECRET"] = kTestSecret;
  env.env["ZQLD_CIPHER"] = method;
  Process line({binPath("zq-line"), "-listen", "127.0.0.1:0", "-tunnel", "127.0.0.1:0", "-token", kToken, "-map",
                echo.addr()},
               env);
  ASSERT_TRUE(line.waitForStderr(tunnelMethod ? "zq-line tunnel: listening on " : "; no tunnel endpoint\n"))
      << line.stderrText();
  line.waitForStderr("\n", 1s);
  const std::string stream = listeningAddress(line.stderrText(), "zq-line");
  const std::string tunnel = tunnelMethod ? listeningAddress(line.stderrText(), "zq-line tunnel") : "127.0.0.1:1";
  ASSERT_FALSE(stream.empty() || tunnel.empty()) << line.stderrText();

  // One account keyed by kToken with a single line, code "m": its addr is the line's stream
  // endpoint and its cipher field the tunnel endpoint.
  AccountService account(std::string("{\"secret\":\"s\",\"issue\":\"") + kToken + "\",\"accounts\":{\"" + kToken +
                         "\":{\"lines\":[{\"code\":\"m\",\"name\":\"m\",\"addr\":\"" + stream + "\",\"cipher\":\"" +
                         tunnel + "\"}]}}}");
  ASSERT_FALSE(account.addr.empty()) << account.process->stderrText();
  Daemon daemon = startDaemon({"-auth=" + account.addr}, env);
  ASSERT_FALSE(daemon.http.empty()) << daemon.process->stderrText();
  const std::string api = "http://" + daemon.http;
  // Signs in, selects line "m" and lists loop.test; each call must answer status_code 200.
  EXPECT_NE(curlGet(api + "/v0/proxies?token=" + kToken).find("\"status_code\":200"), std::string::npos);
  EXPECT_NE(curlGet(api + "/v0/access/set?token=" + std::string(kToken) + "&code=m").find("\"status_code\":200"),
            std::string::npos);
  EXPECT_NE(curlGet(api + "/addblock?domain=loop.test").find("\"status_code\":200"), std::string::npos);

  // A SOCKS5 relay to loop.test:80 through the daemon. The line connects it to the echo server
  // given by -map, so "before" comes back.
  RawClient relay(daemon.sock);
  ASSERT_TRUE(socksConnect(relay, socksConnectDomain("loop.test", 80)));
  relay.send(std::string("before"));
  EXPECT_EQ(text(relay.recv(6)), "before") << line.stderrText();
  EXPECT_TRUE(line.waitForStderr("zq-line: connect loop.test:80\n")) << line.stderrText();

  if (!tunnelMethod) {
    const std::string reason = "unsupported crypto method " + method;
    // Two requests in a row, each failing alone with the same reason and a 500, so the failure is
    // per request and the proxy keeps serving.
    for (int i = 0; i < 2; ++i) {
      auto r = run({"/usr/bin/curl", "-sS", "--max-time", "10", "-x", "http://" + daemon.proxy, "-w",
                    "\n%{http_code}", "http://loop.test/"},
                   curlEnv(), 15s);
      EXPECT_EQ(r.out, reason + "\n\n500") << r.err;
    }
    EXPECT_TRUE(daemon.process->waitForStderr(reason + "\n")) << daemon.process->stderrText();
  }
  // The relay opened before the failures must still echo.
  relay.send(std::string("after"));
  EXPECT_EQ(text(relay.recv(5)), "after");
  EXPECT_EQ(daemon.stop(), 0) << daemon.process->stderrText();
}

INSTANTIATE_TEST_SUITE_P(Methods, EveryStreamMethod,
                         ::testing::Values("aes-128-cfb", "aes-192-cfb", "aes-256-cfb", "bf-cfb", "cast5-cfb",
                                           "des-cfb", "rc4", "table"),
                         [](const auto& info) {
                           // Dashes are removed to give valid test names, e.g. "cast5-cfb" becomes
                           // cast5cfb.
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

// Whitelist mode as a user has it: the real daemon signed in through the stand-in account
// service, a browser on the daemon's PAC script, a listed name loaded through the line.
TEST(WhitelistMode, ChromiumLoadsAListedPageThroughTheLine) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
  Origin origin("<html><body><p id=\"via\">served through the line</p></body></html>");
  ProcessOptions env;
  env.env["ZQLD_SECRET"] = kTestSecret;
  env.env["ZQLD_CIPHER"] = "aes-256-cfb";
  Process line({binPath("zq-line"), "-listen", "127.0.0.1:0", "-tunnel", "127.0.0.1:0", "-token", kToken}, env);
  ASSERT_TRUE(line.waitForStderr("zq-line tunnel: listening on ")) << line.stderrText();
  line.waitForStderr("\n", 1s);
  std::string stream = listeningAddress(line.stderrText(), "zq-line");
  std::string tunnel = listeningAddress(line.stderrText(), "zq-line tunnel");
  ASSERT_FALSE(tunnel.empty()) << line.stderrText();

  AccountService account(std::string("{\"secret\":\"s\",\"issue\":\"") + kToken + "\",\"accounts\":{\"" + kToken +
                         "\":{\"lines\":[{\"code\":\"wl\",\"name\":\"whitelist\",\"addr\":\"" + stream +
                         "\",\"cipher\":\"" + tunnel + "\"}]}}}");
  ASSERT_FALSE(account.addr.empty()) << account.process->stderrText();
  // The PAC script names the -proxy option as given, so it needs a real port.
  Daemon daemon = startDaemon({"-auth=" + account.addr, "-proxy=127.0.0.1:" + std::to_string(freePort())}, env);
  ASSERT_FALSE(daemon.http.empty()) << daemon.process->stderrText();
  std::string api = "http://" + daemon.http;
  EXPECT_NE(curlGet(api + "/v0/proxies?token=" + kToken).find("\"status_code\":200"), std::string::npos);
  EXPECT_NE(curlGet(api + "/v0/access/set?token=" + std::string(kToken) + "&code=wl").find("\"status_code\":200"),
            std::string::npos);
  EXPECT_NE(curlGet(api + "/addblock?domain=loop.test").find("\"status_code\":200"), std::string::npos);

  // A fresh profile folder, so no earlier browser state affects the run.
  TempDir profile;
  std::string url = "http://loop.test:" + std::to_string(origin.server.port()) + "/";
  // Headless chromium takes its proxy from the daemon's PAC script and prints the loaded DOM to
  // stdout. The --disable flags turn off QUIC, GPU use and background fetches.
  auto r = run({"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile.path.string(), "--proxy-pac-url=" + api + "/proxy.pac", "--dump-dom", url},
               curlEnv(), 60s);
  EXPECT_NE(r.out.find("served through the line"), std::string::npos) << r.out << r.err;
  // The line's log shows that the page came through the tunnel.
  EXPECT_TRUE(line.waitForStderr("zq-line: tunnel GET " + url + "\n")) << line.stderrText();
  daemon.stop();
}

}  // namespace
