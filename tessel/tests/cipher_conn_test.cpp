// CipherConn on real loopback TCP connections: in-place encryption, decryption of each
// read, plain pass-through, and the half-closes.
#include "tessel/cipher_conn.h"

#include <gtest/gtest.h>

#include "tessel/cipher.h"
#include "tessel/tests/support.h"

namespace zq::tessel {
namespace {

using testing::bytes;
using testing::loopbackPair;
using testing::readToEnd;
using testing::runFor;
using testing::text;

// Both ends of each test build their Cipher from this same secret, so their streams match byte for
// byte.
constexpr const char* secret = "0123456789abcdef0123456789abcdef";

TEST(CipherConn, WriteLeavesCiphertextInTheBufferAndOnTheWire) {
  net::io_context ioc;
  auto [mine, peer] = loopbackPair(ioc);
  // .first drops the error: both method names are built in.
  auto cipher = NewCipher("aes-256-cfb", secret).first;
  CipherConn conn(cipher.get(), mine);
  std::vector<std::uint8_t> sent = bytes("GET http://loop.test/ HTTP/1.1\r\n\r\n"), wire;
  net::co_spawn(
      ioc,
      [&]() -> awaitable<void> {
        auto [err, n] = co_await conn.Write(sent);
        EXPECT_FALSE(err);
        // Write sends all of the buffer, so n is the full length.
        EXPECT_EQ(n, sent.size());
        // Half-closing lets readToEnd on the peer see the end of the stream and return.
        conn.CloseWrite();
        wire = co_await readToEnd(peer);
      },
      net::detached);
  ASSERT_TRUE(runFor(ioc));

  auto expected = bytes("GET http://loop.test/ HTTP/1.1\r\n\r\n");
  // A fresh Cipher with the same method and secret starts at the same point in the stream, so
  // encrypting the plaintext once reproduces what conn wrote; both the buffer and the wire must
  // hold exactly that.
  NewCipher("aes-256-cfb", secret).first->encrypt(expected, expected);
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(wire, expected);
}

TEST(CipherConn, ReadDecryptsEveryPieceIncludingTheLastBeforeTheEnd) {
  net::io_context ioc;
  auto [mine, peer] = loopbackPair(ioc);
  auto cipher = NewCipher("rc4", secret).first;
  CipherConn conn(cipher.get(), mine);
  // lineSide plays the tunnel endpoint: its enc stream lines up with conn's dec stream.
  auto lineSide = NewCipher("rc4", secret).first;
  std::string got;
  error_code last;
  net::co_spawn(
      ioc,
      [&]() -> awaitable<void> {
        for (std::string piece : {"HTTP/1.1 200 OK\r\n", "\r\n", "body"}) {
          auto b = bytes(piece);
          lineSide->encrypt(b, b);
          co_await net::async_write(peer, net::buffer(b), use_awaitable);
        }
        // Shutting the peer's send side is what lets the loop end with eof.
        peer.shutdown(tcp::socket::shutdown_send);
        std::uint8_t buf[3];  // smaller than a piece: the stream goes on inside pieces
        for (;;) {
          auto [err, n] = co_await conn.Read(buf);
          // Appending before checking err keeps any bytes that arrive together with the final
          // error.
          got.append(reinterpret_cast<char*>(buf), n);
          if (err) {
            last = err;
            break;
          }
        }
      },
      net::detached);
  ASSERT_TRUE(runFor(ioc));
  EXPECT_EQ(got, "HTTP/1.1 200 OK\r\n\r\nbody");
  // The loop must end on a clean eof, not on any other error.
  EXPECT_EQ(last, net::error::eof);
}

TEST(CipherConn, WithoutCipherBytesPassUnchangedBothWays) {
  net::io_context ioc;
  auto [mine, peer] = loopbackPair(ioc);
  // A null cipher means bytes pass through unchanged.
  CipherConn conn(nullptr, mine);
  std::string atPeer, atMine;
  net::co_spawn(
      ioc,
      [&]() -> awaitable<void> {
        auto out = bytes("to the peer");
        co_await conn.Write(out);
        // Unlike the encrypted case, the buffer still holds the plaintext after the write.
        EXPECT_EQ(text(out), "to the peer");
        conn.CloseWrite();
        atPeer = text(co_await readToEnd(peer));
        co_await net::async_write(peer, net::buffer(std::string_view("to me")), use_awaitable);
        peer.shutdown(tcp::socket::shutdown_send);
        std::vector<std::uint8_t> buf(64);
        auto [err, n] = co_await conn.Read(buf);
        atMine.assign(buf.begin(), buf.begin() + std::ptrdiff_t(n));
      },
      net::detached);
  ASSERT_TRUE(runFor(ioc));
  EXPECT_EQ(atPeer, "to the peer");
  // After its own CloseWrite the connection still reads what the peer sends.
  EXPECT_EQ(atMine, "to me");
}

TEST(CipherConn, CloseReadAndCloseWriteAreHalfCloses) {
  net::io_context ioc;
  auto [mine, peer] = loopbackPair(ioc);
  CipherConn conn(nullptr, mine);
  EXPECT_FALSE(conn.CloseRead());
  EXPECT_FALSE(conn.CloseWrite());
  // Shutting down both directions does not close the socket.
  EXPECT_TRUE(mine.is_open());
  std::uint8_t b;
  error_code err;
  peer.read_some(net::buffer(&b, 1), err);
  // The peer reads eof because mine's send side is shut.
  EXPECT_EQ(err, net::error::eof);
  // The peer may still write: its side is open.
  net::write(peer, net::buffer(std::string_view("x")), err);
  // Writing into mine's shut receive side still succeeds locally, since the peer's send side
  // remains open.
  EXPECT_FALSE(err);
  EXPECT_FALSE(conn.Close());
  // Close after both half-closes still succeeds and leaves the socket closed.
  EXPECT_FALSE(mine.is_open());
}

}  // namespace
}  // namespace zq::tessel
