// The tunnel relay between a plain client connection and an encrypted line connection:
// each direction half-closes as it ends, and the other goes on.
#include "tessel/tunnel.h"

#include <gtest/gtest.h>

#include "tessel/cipher.h"
#include "tessel/tests/support.h"

namespace zq::tessel {
namespace {

using testing::bytes;
using testing::loopbackPair;
using testing::runFor;
using testing::text;

// Both ciphers below derive the same key from it, so the server side speaks the tunnel's cipher.
constexpr const char* secret = "0123456789abcdef0123456789abcdef";

// app ⇄ [clientSide | Tunnel | lineSide] ⇄ server; the server speaks the tunnel cipher.
struct TunnelFixture : ::testing::Test {
  // Members initialise in declaration order, so the pairs, ciphers and allocator exist before the
  // connections and the Tunnel that point at them.
  net::io_context ioc;
  std::pair<tcp::socket, tcp::socket> clientPair = loopbackPair(ioc);
  std::pair<tcp::socket, tcp::socket> linePair = loopbackPair(ioc);
  tcp::socket& app = clientPair.first;
  // app is the client's far end and server the line's far end; the Tunnel relays between the two
  // near ends.
  tcp::socket& server = linePair.second;
  std::unique_ptr<Cipher> cipher = NewCipher("aes-256-cfb", secret).first;
  // A cipher of the server's own, whose encrypt and decrypt streams run apart from the line
  // side's.
  std::unique_ptr<Cipher> serverCipher = NewCipher("aes-256-cfb", secret).first;
  // No cipher on the client side: app reads and writes plain bytes.
  CipherConn clientConn{nullptr, clientPair.second};
  CipherConn lineConn{cipher.get(), linePair.first};
  Allocator allocator{pipeBufferSize, 4};
  Tunnel tunnel{&clientConn, &lineConn, &allocator};
  // Empty until Transport returns; first counts line-to-client bytes, second client-to-line.
  std::optional<std::pair<std::int64_t, std::int64_t>> counts;

  // Two buffers in the free list, so a test can see whether the relay holds one.
  void seedAllocator() {
    auto a = allocator.Get(), b = allocator.Get();
    allocator.Put(std::move(a));
    allocator.Put(std::move(b));
  }

  // Detached, so counts stays empty if Transport never returns.
  void startTransport() {
    net::co_spawn(
        ioc, [this]() -> awaitable<void> { counts = co_await tunnel.Transport(); }, net::detached);
  }

  // Successive sends continue one encrypt stream, as a real line peer would.
  awaitable<void> serverSend(std::string_view plain) {
    auto b = bytes(plain);
    serverCipher->encrypt(b, b);
    co_await net::async_write(server, net::buffer(b), use_awaitable);
  }
  awaitable<std::string> serverReadToEnd() {
    auto got = co_await testing::readToEnd(server);
    serverCipher->decrypt(got, got);
    co_return text(got);
  }
};

TEST_F(TunnelFixture, ClientHalfCloseReachesTheLineAndTheAnswerStillComesBack) {
  const std::string request = "GET /big HTTP/1.1\r\nHost: loop.test\r\n\r\n";
  const std::string answer(100000, 'a');  // several relay buffers
  std::string atServer, atApp;
  seedAllocator();
  startTransport();
  net::co_spawn(
      ioc,
      [&]() -> awaitable<void> {
        co_await net::async_write(app, net::buffer(request), use_awaitable);
        // This half-close is what the relay must pass on to the line as the end of the request.
        app.shutdown(tcp::socket::shutdown_send);
        atApp = text(co_await testing::readToEnd(app));
      },
      net::detached);
  net::co_spawn(
      ioc,
      [&]() -> awaitable<void> {
        // The server answers only once it has seen the end of the request stream.
        atServer = co_await serverReadToEnd();
        co_await serverSend(answer);
        // Ends the line-to-client direction, so app's readToEnd returns.
        server.shutdown(tcp::socket::shutdown_send);
      },
      net::detached);
  // True only once every coroutine has ended, which needs both directions closed.
  ASSERT_TRUE(runFor(ioc)) << "the relay did not end";
  EXPECT_EQ(atServer, request);
  EXPECT_EQ(atApp.size(), answer.size());
  EXPECT_EQ(atApp, answer);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->first, std::int64_t(answer.size())) << "line to client first";
  EXPECT_EQ(counts->second, std::int64_t(request.size()));
  // The relay drew buffers from the allocator and returned each one when done.
  EXPECT_EQ(allocator.freeCount(), 2u) << "every buffer goes back";
}

// Both directions wait for data without a buffer: after traffic each way has stopped,
// every buffer is back in the free list while the tunnel stays open.
TEST_F(TunnelFixture, AnIdleTunnelHoldsNoBuffer) {
  // 100000 bytes each way, more than one relay buffer, so both directions draw buffers before
  // going idle.
  const std::string request(100000, 'q'), answer(100000, 'a');
  std::string atServer, atApp;
  std::size_t freeWhileIdle = 0;
  seedAllocator();
  startTransport();
  net::co_spawn(
      ioc,
      [&]() -> awaitable<void> {
        co_await net::async_write(app, net::buffer(request), use_awaitable);
        atApp.resize(answer.size());
        co_await net::async_read(app, net::buffer(atApp), use_awaitable);
        // Read after app holds the full answer and before it closes: both pipes are then waiting
        // for data.
        freeWhileIdle = allocator.freeCount();
        app.shutdown(tcp::socket::shutdown_send);
      },
      net::detached);
  net::co_spawn(
      ioc,
      [&]() -> awaitable<void> {
        std::vector<std::uint8_t> got(request.size());
        co_await net::async_read(server, net::buffer(got), use_awaitable);
        serverCipher->decrypt(got, got);
        atServer = text(got);
        co_await serverSend(answer);
        // The server waits for the client's end before closing, so the tunnel is still open while
        // freeWhileIdle is read.
        co_await serverReadToEnd();
        server.shutdown(tcp::socket::shutdown_send);
      },
      net::detached);
  ASSERT_TRUE(runFor(ioc)) << "the relay did not end";
  EXPECT_EQ(atServer, request);
  EXPECT_EQ(atApp, answer);
  EXPECT_EQ(freeWhileIdle, 2u) << "a waiting direction kept a buffer";
}

TEST_F(TunnelFixture, LineClosingFirstEndsOnlyItsDirection) {
  const std::string answer = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nbye";
  std::string atServer, atApp;
  startTransport();
  net::co_spawn(
      ioc,
      [&]() -> awaitable<void> {
        co_await serverSend(answer);
        // The line closes its sending side first; the relay passes that on to app as its end of
        // stream.
        server.shutdown(tcp::socket::shutdown_send);
        atServer = co_await serverReadToEnd();
      },
      net::detached);
  net::co_spawn(
      ioc,
      [&]() -> awaitable<void> {
        // The client sees the end while its own side is still open, then sends more.
        atApp = text(co_await testing::readToEnd(app));
        // Sent after app has seen the end: the client-to-line direction is still running.
        co_await net::async_write(app, net::buffer(std::string_view("late bytes")), use_awaitable);
        app.shutdown(tcp::socket::shutdown_send);
      },
      net::detached);
  ASSERT_TRUE(runFor(ioc)) << "the relay did not end";
  EXPECT_EQ(atApp, answer);
  EXPECT_EQ(atServer, "late bytes");
  ASSERT_TRUE(counts);
  // 10 is the length of "late bytes".
  EXPECT_EQ(*counts, (std::pair<std::int64_t, std::int64_t>{std::int64_t(answer.size()), 10}));
}

TEST_F(TunnelFixture, AFailedDirectionIsLoggedAndTheOtherEndsOnItsOwn) {
  ::testing::internal::CaptureStderr();
  std::string atApp;
  startTransport();
  net::co_spawn(
      ioc,
      [&]() -> awaitable<void> {
        co_await serverSend("partial");
        // Give the bytes time to be relayed, then reset the line connection.
        net::steady_timer t(ioc, std::chrono::milliseconds(50));
        co_await t.async_wait(use_awaitable);
        // Linger with a zero timeout makes close send a reset, so the relay's read from the line
        // fails instead of ending.
        server.set_option(net::socket_base::linger(true, 0));
        server.close();
      },
      net::detached);
  net::co_spawn(
      ioc,
      [&]() -> awaitable<void> {
        // app still gets an end of stream, since the failed direction closes its write side as it
        // ends.
        atApp = text(co_await testing::readToEnd(app));
        app.shutdown(tcp::socket::shutdown_send);
      },
      net::detached);
  bool ended = runFor(ioc);
  // Taken before the assertion so the capture ends even when the relay timed out.
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended) << "the relay did not end";
  EXPECT_EQ(atApp, "partial");
  // The logged text is the system's message for the reset.
  EXPECT_NE(log.find("tunnel pipe failed Connection reset by peer"), std::string::npos) << "log: " << log;
}

TEST_F(TunnelFixture, WithoutAllocatorEachDirectionMakesItsOwnBuffer) {
  // With a null allocator each pipe resizes its own buffer to pipeBufferSize.
  Tunnel bare(&clientConn, &lineConn, nullptr);
  const std::string request(70000, 'r');  // more than one buffer
  std::string atServer, atApp;
  net::co_spawn(ioc, [&]() -> awaitable<void> { counts = co_await bare.Transport(); }, net::detached);
  net::co_spawn(
      ioc,
      [&]() -> awaitable<void> {
        co_await net::async_write(app, net::buffer(request), use_awaitable);
        app.shutdown(tcp::socket::shutdown_send);
        atApp = text(co_await testing::readToEnd(app));
      },
      net::detached);
  net::co_spawn(
      ioc,
      [&]() -> awaitable<void> {
        atServer = co_await serverReadToEnd();
        co_await serverSend("ok");
        server.shutdown(tcp::socket::shutdown_send);
      },
      net::detached);
  ASSERT_TRUE(runFor(ioc)) << "the relay did not end";
  EXPECT_EQ(atServer, request);
  EXPECT_EQ(atApp, "ok");
  // The two bytes of "ok" back, the whole request forward.
  EXPECT_EQ(counts, (std::pair<std::int64_t, std::int64_t>{2, std::int64_t(request.size())}));
}

// A null line connection makes Transport return zero counts at once, without closing the
// connection it was given.
TEST(Tunnel, AMissingConnectionStartsNothing) {
  net::io_context ioc;
  auto [a, b] = loopbackPair(ioc);
  CipherConn conn(nullptr, a);
  std::optional<std::pair<std::int64_t, std::int64_t>> counts;
  Tunnel tunnel(&conn, nullptr, nullptr);
  net::co_spawn(
      ioc, [&]() -> awaitable<void> { counts = co_await tunnel.Transport(); }, net::detached);
  // Two seconds: it must end, with nothing started.
  ASSERT_TRUE(runFor(ioc, std::chrono::seconds(2)));
  EXPECT_EQ(counts, (std::pair<std::int64_t, std::int64_t>{0, 0}));
  EXPECT_TRUE(a.is_open());
}

}  // namespace
}  // namespace zq::tessel
