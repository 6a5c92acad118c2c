/*
 * Runs CurlHTTPClient against a one-shot loopback server and checks which replies become a parsed
 * JSON object and which error text every other reply gets. It also checks a refused connection,
 * and a client destroyed while a request is open. fetch drives the client's run loop until the
 * outcome arrives or a 10 second timer stops it. fetch also checks that the callback ran on the
 * loop's thread.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/support/daemon.h"
#include "tests/support/servers.h"
#include "zqbar/http_client.h"

namespace zq::zqbar {
namespace {

using namespace std::chrono_literals;

struct ReplyRow {
  const char* status;
  const char* contentType;  // none: no Content-Type header
  const char* body;
  bool parsed;
  const char* description;  // what a failure says
};

// Serves one canned reply on loopback and runs the client until its outcome arrives.
HTTPOutcome fetch(const std::string& reply) {
  // The server reads until the blank line that ends the request headers, then sends the canned
  // reply. MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE in the test
  // process.
  zq::testing::LoopbackServer server([reply](int fd) {
    char buf[2048];
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      got.append(buf, size_t(n));
    }
    [[maybe_unused]] auto n = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  });
  RunLoop loop;
  CurlHTTPClient client(loop);
  std::optional<HTTPOutcome> outcome;
  std::thread::id deliveredOn;
  client.GET("http://" + server.addr() + "/v0/appid", [&](HTTPOutcome o) {
    outcome = std::move(o);
    deliveredOn = std::this_thread::get_id();
    loop.stop();
  });
  // The timer bounds the wait when no outcome ever comes, and a missing outcome becomes a failure
  // reading "no outcome".
  loop.addTimer(Timer::make(10s, [&] { loop.stop(); }, false), RunLoopMode::Default);
  loop.run();
  EXPECT_EQ(deliveredOn, std::this_thread::get_id()) << "the outcome belongs on the loop's thread";
  return outcome.value_or(HTTPOutcome::failure("no outcome"));
}

// Any 2xx status with a JSON or JavaScript content type (parameters and letter case ignored) and
// an object body parses. Any other content type, a missing one, a body that is not a JSON object
// (an array or a bare number), or a non-2xx status gives the listed text, even when the body is
// valid JSON.
TEST(HTTPClientAnswers, StatusAndContentTypeDecide) {
  const ReplyRow rows[] = {
      {"200 OK", "application/json", R"({"status_code":200})", true, ""},
      {"200 OK", "application/json; charset=utf-8", R"({"a":1})", true, ""},
      {"200 OK", "text/json", R"({"a":1})", true, ""},
      {"200 OK", "text/javascript", R"({"a":1})", true, ""},
      {"201 Created", "Application/JSON", R"({"a":1})", true, ""},
      {"299 Odd", "application/json", R"({})", true, ""},
      {"200 OK", "text/plain", R"({"a":1})", false, "Request failed: unacceptable content-type: text/plain"},
      {"200 OK", nullptr, R"({"a":1})", false, "Request failed: unacceptable content-type: none"},
      {"200 OK", "application/json", "{broken", false, "The data couldn't be read because it isn't in the correct format."},
      {"200 OK", "application/json", "[1,2]", false, "The data couldn't be read because it isn't in the correct format."},
      {"200 OK", "text/json", "200", false, "The data couldn't be read because it isn't in the correct format."},
      {"404 Not Found", "text/plain", "404 page not found", false, "Request failed: not found (404)"},
      {"500 Internal Server Error", "application/json", R"({"status_code":200})", false,
       "Request failed: internal server error (500)"},
      {"301 Moved", "application/json", "{}", false, "Request failed: unexpected status (301)"},
  };
  for (const auto& row : rows) {
    std::string reply = std::string("HTTP/1.1 ") + row.status + "\r\n";
    if (row.contentType) reply += std::string("Content-Type: ") + row.contentType + "\r\n";
    // Content-Length and Connection: close let the client know where the body ends.
    reply += "Content-Length: " + std::to_string(strlen(row.body)) + "\r\nConnection: close\r\n\r\n" + row.body;
    HTTPOutcome o = fetch(reply);
    EXPECT_EQ(bool(o.object), row.parsed) << row.status << " " << (row.contentType ? row.contentType : "-")
                                          << " got: " << o.errorDescription;
    if (row.parsed && o.object) {
      EXPECT_EQ(*o.object, nlohmann::json::parse(row.body)) << row.status;
    } else if (!row.parsed) {
      EXPECT_EQ(o.errorDescription, row.description) << row.status;
    }
  }
}

TEST(HTTPClientAnswers, RefusedConnectionIsDescribed) {
  RunLoop loop;
  CurlHTTPClient client(loop);
  std::optional<HTTPOutcome> outcome;
  // The test expects nothing to be listening on this port, so the connection is refused.
  int port = zq::testing::freePort();
  client.GET("http://127.0.0.1:" + std::to_string(port) + "/v0/appid", [&](HTTPOutcome o) {
    outcome = std::move(o);
    loop.stop();
  });
  loop.addTimer(Timer::make(10s, [&] { loop.stop(); }, false), RunLoopMode::Default);
  loop.run();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->object);
  EXPECT_EQ(outcome->errorDescription, "Could not connect to the server.");
}

TEST(HTTPClientAnswers, ClientGoesAwayWithARequestInFlight) {
  // A server that never answers: the client must still end at once.
  zq::testing::LoopbackServer silent([](int fd) {
    char c;
    // The three second receive timeout lets the server thread finish after the client has gone.
    timeval tv{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (::recv(fd, &c, 1, 0) > 0) {
    }
  });
  RunLoop loop;
  auto start = std::chrono::steady_clock::now();
  {
    // Destroying the client with the request still open must return within two seconds and must
    // never call the callback.
    CurlHTTPClient client(loop);
    client.GET("http://" + silent.addr() + "/", [](HTTPOutcome) { ADD_FAILURE() << "no outcome after the end"; });
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Drains whatever the client may have posted, so a late callback would show up as a failure
  // here.
  loop.runUntilIdle();
}

}  // namespace
}  // namespace zq::zqbar
