// The account-service client: URL rules, envelope judgments in their order, and the
// exchange itself against small loopback servers.
#include "util/accessor.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "tests/support/daemon.h"
#include "tests/support/servers.h"

namespace zq {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

constexpr const char* kToken = "tok-SECRET-7f3a";

// Runs the io_context until it has no work left, then returns the task's result, or rethrows its
// exception through the future.
template <class T>
T runToEnd(net::io_context& ioc, awaitable<T> task) {
  auto result = net::co_spawn(ioc, std::move(task), net::use_future);
  ioc.run();
  return result.get();
}

// Letters, digits, "-", "_" and a dot inside a longer value stay as they are. A bare "." or ".."
// is escaped in full, so it cannot act as a path step. UTF-8 is escaped byte by byte, and "%"
// itself becomes "%25".
TEST(AccountURL, EachValueIsOnePathSegment) {
  struct {
    std::string value, escaped;
  } cases[] = {
      {"tok-1_AZaz09", "tok-1_AZaz09"},
      {"a/b", "a%2Fb"},
      {"a?b#c", "a%3Fb%23c"},
      {"a b+c", "a%20b%2Bc"},
      {"%41", "%2541"},
      {"中", "%E4%B8%AD"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a.b", "a.b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PathSegmentEscape(c.value), c.escaped) << c.value;
}

TEST(AccountURL, SchemeAddedOnlyWhenMissing) {
  struct {
    const char *base, *url;
  } cases[] = {
      {"auth.zq.test", "http://auth.zq.test/v0/x"},          {"127.0.0.1:8080", "http://127.0.0.1:8080/v0/x"},
      {"localhost:80", "http://localhost:80/v0/x"},          {"http://127.0.0.1:1", "http://127.0.0.1:1/v0/x"},
      {"https://auth.zq.test", "https://auth.zq.test/v0/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(AccessorURL(c.base, "/v0/x"), c.url) << c.base;
}

// Text that is not JSON, or JSON that is not an envelope object, fails decoding. A string "200"
// also fails decoding. Any status other than a numeric 200, or none at all, is a refusal carrying
// status_txt. On success, asking for absent data fails decoding, while "data":null is decoded as
// null.
TEST(AccountReply, JudgedInOrder) {
  struct {
    const char* body;
    bool wantData;
    const char* error;  // nullptr: success; "decode": some decoding error
    const char* data;   // the payload's JSON on success with data
  } cases[] = {
      {"", true, "decode", nullptr},
      {"<html>", true, "decode", nullptr},
      {"[1,2]", false, "decode", nullptr},
      {"200", false, "decode", nullptr},
      // null is an envelope without status_code: refused with its empty status_txt.
      {"null", true, "", nullptr},
      {R"({"status_code":"200"})", false, "decode", nullptr},
      // A refusal is the service's own text, even when the data would not decode.
      {R"({"status_code":403,"status_txt":"令牌无效","data":5})", true, "令牌无效", nullptr},
      {R"({"status_txt":"no code"})", false, "no code", nullptr},
      {R"({"status_code":500})", false, "", nullptr},
      {R"({"status_code":200})", true, "decode", nullptr},
      {R"({"status_code":200})", false, nullptr, nullptr},
      {R"({"status_code":200,"status_txt":"OK","data":null})", true, nullptr, "null"},
      {R"({"data":[{"code":"a"}],"status_code":200,"extra":1})", true, nullptr, R"([{"code":"a"}])"},
  };
  for (const auto& c : cases) {
    // Starts as a non-null value, so a success that leaves data unwritten shows up in the dump
    // check.
    nlohmann::json data = "untouched";
    Error err = JudgeReply(c.body, c.wantData ? &data : nullptr);
    if (c.error == nullptr) {
      EXPECT_FALSE(err) << c.body << " got: " << err;
      if (c.data) {
        EXPECT_EQ(data.dump(), c.data) << c.body;
      }
    } else if (std::string(c.error) == "decode") {
      EXPECT_TRUE(err) << c.body;
      EXPECT_TRUE(err.text().starts_with("decode reply: ")) << c.body << " got: " << err;
    } else {
      EXPECT_TRUE(err) << c.body;
      EXPECT_EQ(err.text(), c.error) << c.body;
    }
  }
}

// Reads one request (head and Content-Length body) within a few seconds.
std::string readRequest(int fd) {
  std::string got;
  pollfd p{fd, POLLIN, 0};
  // Each poll waits up to 3 s for more bytes; a silent peer or EOF ends the read with whatever has
  // arrived.
  while (poll(&p, 1, 3000) > 0) {
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
    auto end = got.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    size_t length = 0;
    // 16 is the length of "Content-Length: ", matched with exactly this spelling.
    if (auto cl = got.find("Content-Length: "); cl != std::string::npos) length = std::stoul(got.substr(cl + 16));
    // Done once the head and the declared body are in; with no Content-Length that is just the
    // head.
    if (got.size() >= end + 4 + length) break;
  }
  return got;
}

void writeAll(int fd, const std::string& s) {
  // A short or failed write is ignored, and the client then sees a truncated reply.
  if (::write(fd, s.data(), s.size()) != ssize_t(s.size())) return;
}

// The reason phrase is always "X". extra must be whole header lines, each ending in CRLF, like
// "Set-Cookie: s=1\r\n".
std::string reply(int status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "\r\n" + body;
}

// Answers every request with `answer` and keeps what it was sent.
struct RecordingService {
  explicit RecordingService(std::string answer)
      : server([this, answer](int fd) {
          std::string req = readRequest(fd);
          {
            std::lock_guard lock(mu);
            requests.push_back(req);
          }
          writeAll(fd, answer);
        }) {}
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return requests;
  }
  std::mutex mu;
  std::vector<std::string> requests;
  // Declared after mu and requests, so the server is destroyed before the state its callback
  // writes to.
  LoopbackServer server;
};

class ScopedEnv {
 public:
  // Existing values are overwritten, and the destructor unsets each name rather than restoring
  // what was there before.
  ScopedEnv(std::initializer_list<std::pair<const char*, std::string>> vars) {
    for (const auto& [name, value] : vars) {
      names_.push_back(name);
      setenv(name, value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (const auto& n : names_) unsetenv(n.c_str());
  }

 private:
  std::vector<std::string> names_;
};

TEST(AccountExchange, FreshConnectionNoProxyNoCookiesAndHTTPStatusIgnored) {
  // An HTTP 500 with a good envelope is a success.
  RecordingService service(reply(500, R"({"status_code":200,"status_txt":"OK","data":[]})", "Set-Cookie: s=1\r\n"));
  // Every proxy variable points at a server that closes at once, so any connection it accepts
  // would show the client used a proxy setting.
  LoopbackServer proxyTrap = LoopbackServer::closeAtOnce();
  ScopedEnv env{{"http_proxy", "http://" + proxyTrap.addr()},
                {"HTTP_PROXY", "http://" + proxyTrap.addr()},
                {"ALL_PROXY", "http://" + proxyTrap.addr()},
                {"all_proxy", "http://" + proxyTrap.addr()}};

  Accessor a{service.server.addr()};
  const std::string uri = "/v0/proxies/" + PathSegmentEscape(kToken) + "/app";
  // Two rounds on fresh io_contexts: two accepted connections show that no connection is reused,
  // and neither request may carry the first reply's cookie.
  for (int i = 0; i < 2; ++i) {
    net::io_context ioc;
    nlohmann::json data;
    Error err = runToEnd(ioc, a.Get(uri, &data));
    EXPECT_FALSE(err) << "got: " << err;
    EXPECT_EQ(data.dump(), "[]");
  }
  EXPECT_EQ(proxyTrap.accepted(), 0);
  EXPECT_EQ(service.server.accepted(), 2);
  auto requests = service.seen();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_TRUE(r.starts_with("GET " + uri + " HTTP/1.1\r\n")) << "got: " << r;
    EXPECT_EQ(r.find("Cookie:"), std::string::npos) << "got: " << r;
  }
}

TEST(AccountExchange, FailuresNameTheKindButNeverTheURL) {
  LoopbackServer closes = LoopbackServer::closeAtOnce();
  LoopbackServer shortBody([](int fd) {
    readRequest(fd);
    writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"status_code\"");
  });
  LoopbackServer stalls([](int fd) {
    readRequest(fd);
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 5000);  // until the client gives up
  });
  // A port from freePort, expected to have nothing listening, so the connect is refused.
  const std::string refused = "127.0.0.1:" + std::to_string(testing::freePort());
  // A connect limit well above the deadline after connecting, so that the stall can
  // only end by that deadline.
  const FetchLimits quick{3000ms, 300ms};

  // Four kinds of failure: a refused connect, a close without a reply, a body shorter than its
  // Content-Length, and a server that never answers. Each must fail within 2.5 s, with text naming
  // neither the token nor the path.
  for (const std::string& base : {refused, closes.addr(), shortBody.addr(), stalls.addr()}) {
    net::io_context ioc;
    FetchRequest req;
    req.url = AccessorURL(base, std::string("/v0/access/hk/") + kToken + "/app");
    auto start = std::chrono::steady_clock::now();
    auto [body, err] = runToEnd(ioc, Fetch(req, quick));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << base;
    ASSERT_TRUE(err) << base;
    EXPECT_TRUE(err.text().starts_with("account service request failed - ")) << "got: " << err;
    EXPECT_EQ(err.text().find(kToken), std::string::npos) << "got: " << err;
    EXPECT_EQ(err.text().find("/v0"), std::string::npos) << "got: " << err;
  }
}

TEST(AccountExchange, WaitingDoesNotHoldTheRuntimeThread) {
  LoopbackServer stalls([](int fd) {
    readRequest(fd);
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 5000);
  });
  // A single thread: the 100 ms tick can fire only while Fetch yields. It must land between 50 ms
  // and 1 s, well before the 1.5 s limit that ends the stalled fetch.
  net::io_context ioc(1);
  FetchRequest req;
  req.url = AccessorURL(stalls.addr(), "/v0/x");
  auto fetch = net::co_spawn(ioc, Fetch(req, FetchLimits{1000ms, 1500ms}), net::use_future);
  auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration tickAfter{};
  net::steady_timer tick(ioc, 100ms);
  tick.async_wait([&](error_code) { tickAfter = std::chrono::steady_clock::now() - start; });
  ioc.run();  // one thread: the tick can only run while the fetch waits elsewhere
  // The stalled fetch must end with an error.
  EXPECT_TRUE(fetch.get().second);
  EXPECT_GT(tickAfter, 50ms);
  EXPECT_LT(tickAfter, 1000ms);
}

TEST(AccountExchange, SlowTransfersRunSideBySide) {
  LoopbackServer slow([](int fd) {
    readRequest(fd);
    std::this_thread::sleep_for(700ms);
    writeAll(fd, reply(200, R"({"status_code":200})"));
  });
  // Six fetches, each answered after 700 ms, on one thread; finishing within 1.4 s shows that they
  // overlap.
  net::io_context ioc(1);
  std::vector<std::future<std::pair<std::string, Error>>> results;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 6; ++i) {
    FetchRequest req;
    req.url = AccessorURL(slow.addr(), "/v0/x");
    results.push_back(net::co_spawn(ioc, Fetch(req), net::use_future));
  }
  ioc.run();
  for (auto& r : results) EXPECT_FALSE(r.get().second);
  // One after another would take 4.2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
}

TEST(AccountExchange, PutSendsTheJSONBodyAndAnUnencodableValueSendsNothing) {
  RecordingService service(reply(200, R"({"status_code":200})"));
  Accessor a{service.server.addr()};
  {
    net::io_context ioc;
    Error err = runToEnd(ioc, a.Put("/v0/thing", nlohmann::json{{"a", 1}}));
    EXPECT_FALSE(err) << "got: " << err;
  }
  auto requests = service.seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("PUT /v0/thing HTTP/1.1\r\n")) << requests[0];
  EXPECT_NE(requests[0].find("Content-Type: application/json\r\n"), std::string::npos) << requests[0];
  // The compact JSON body follows the blank line directly.
  EXPECT_TRUE(requests[0].ends_with("\r\n\r\n{\"a\":1}")) << requests[0];

  net::io_context ioc;
  // The string holds byte 0xff, which is not valid UTF-8, so encoding it fails and no second
  // connection is made: the accepted count stays at 1.
  Error err = runToEnd(ioc, a.Post("/v0/thing", nlohmann::json("bad \xff")));
  EXPECT_TRUE(err);
  EXPECT_TRUE(err.text().starts_with("encode request: ")) << "got: " << err;
  EXPECT_EQ(service.server.accepted(), 1);
}

}  // namespace
}  // namespace zq
