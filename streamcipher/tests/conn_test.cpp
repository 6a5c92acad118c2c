/*
 * Tests of Conn and DialWithRawAddr over loopback sockets: the bytes the first write puts on the
 * wire, refusal of a token longer than 255 bytes, failed dials, and how Read handles an IV that
 * arrives in parts or not at all. Coroutines run on a private io_context through runTask. The
 * other end is a plain socket that encrypts or decrypts with its own copy of the same template.
 * For block methods the IV travels in clear ahead of everything else, so the peer's copy is
 * started from those bytes before it decrypts.
 */
#include "streamcipher/conn.h"

#include <gtest/gtest.h>

#include "streamcipher/tests/support.h"

namespace zq::streamcipher {
namespace {

using namespace std::chrono_literals;
using testing::bytes;
using testing::domainRaw;
using testing::runTask;
using testing::toBytes;
using testing::toHex;

const std::string secret = "wire-secret";

std::shared_ptr<Cipher> newTemplate(const std::string& method) {
  auto [c, err] = NewCipher(method, secret);
  EXPECT_FALSE(err) << err.text();
  return c;
}

bytes ipv4Raw() { return {1, 127, 0, 0, 1, 0x1f, 0x90}; }
// Type byte 4, then 16 bytes that are fifteen zeros and a 1, then port 0x01bb (443) with the high
// byte first.
bytes ipv6Raw() {
  bytes raw{4};
  for (int i = 0; i < 15; ++i) raw.push_back(0);
  raw.push_back(1);
  raw.push_back(0x01);
  raw.push_back(0xbb);
  return raw;
}

// Only the acceptor's port is read; every acceptor in these tests is bound to 127.0.0.1.
std::string listenAddress(const tcp::acceptor& a) { return "127.0.0.1:" + std::to_string(a.local_endpoint().port()); }

struct wireCase {
  std::string name, method;
  bytes rawaddr;
  std::string token;
};

// gtest calls this to print a parameter, so failures show the case name instead of a dump of its
// bytes.
void PrintTo(const wireCase& c, std::ostream* out) { *out << c.name; }

class ConnWireFormat : public ::testing::TestWithParam<wireCase> {};

// What the line receives: the IV in clear (block methods), then the header under the
// cipher, and nothing else.
TEST_P(ConnWireFormat, HeaderIsTheFirstWrite) {
  const wireCase& c = GetParam();
  net::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(net::ip::address_v4::loopback(), 0));
  auto t = newTemplate(c.method);
  std::size_t ivLen = t->ivLen();
  bytes wire;
  runTask(context, [&]() -> awaitable<void> {
    auto [conn, err] = co_await DialWithRawAddr(c.rawaddr, listenAddress(acceptor), c.token, t->Copy());
    EXPECT_FALSE(err) << err.text();
    // A blocking accept is safe here because the dial has already connected and waits in the
    // backlog.
    tcp::socket line = acceptor.accept();
    // The write is complete, so everything sent is already waiting.
    wire.resize(line.available());
    net::read(line, net::buffer(wire));
  }());

  // The expected header is one length byte for the token, then the raw address, then the token.
  // For example, ipv4Raw with "tok" gives 1 + 7 + 3 = 11 bytes. One byte for the length is why a
  // token cannot exceed 255 bytes.
  bytes header{std::uint8_t(c.token.size())};
  header.insert(header.end(), c.rawaddr.begin(), c.rawaddr.end());
  header.insert(header.end(), c.token.begin(), c.token.end());
  // The size is checked first, so a wrong length is reported with the wire in hex rather than as a
  // garbled decryption.
  ASSERT_EQ(wire.size(), ivLen + header.size()) << toHex(wire);

  auto line = t->Copy();
  if (ivLen > 0) {
    // The first ivLen bytes start the decrypter, as the receiving side would use them.
    ASSERT_FALSE(line->initDecrypt(std::span(wire).first(ivLen)));
  }
  bytes plain(header.size());
  line->decrypt(plain, std::span(wire).subspan(ivLen));
  EXPECT_EQ(toHex(plain), toHex(header));
}

// The cases cover stream methods with no IV, every block cipher, an empty token, a domain address,
// an IPv6 address, and the longest token allowed.
INSTANTIATE_TEST_SUITE_P(Methods, ConnWireFormat,
                         ::testing::Values(wireCase{"rc4_no_iv", "rc4", ipv4Raw(), "tok"},
                                           wireCase{"table_no_iv", "table", ipv4Raw(), "tok"},
                                           wireCase{"aes256_iv_then_header", "aes-256-cfb", ipv4Raw(), "access-token"},
                                           wireCase{"aes128_empty_token", "aes-128-cfb", ipv4Raw(), ""},
                                           wireCase{"bf_domain", "bf-cfb", domainRaw("example.test", 443), "tok"},
                                           wireCase{"aes192_ipv6", "aes-192-cfb", ipv6Raw(), "tok"},
                                           wireCase{"des_longest_token", "des-cfb", ipv4Raw(), std::string(255, 't')}),
                         [](const auto& info) { return info.param.name; });

// The 8 bytes expected are cast5-cfb's whole IV, so an empty Write still puts the IV on the wire
// and nothing else.
TEST(ConnWrite, EmptyFirstWriteSendsTheIvAlone) {
  net::io_context context;
  auto [client, line] = testing::loopbackPair(context);
  Conn conn(std::move(client), newTemplate("cast5-cfb")->Copy());
  runTask(context, [&]() -> awaitable<void> {
    auto [err, n] = co_await conn.Write({});
    EXPECT_FALSE(err);
  }());
  EXPECT_EQ(line.available(), 8u);
}

TEST(DialWithRawAddr, TokenOver255IsRefusedBeforeDialling) {
  net::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(net::ip::address_v4::loopback(), 0));
  runTask(context, [&]() -> awaitable<void> {
    auto [conn, err] = co_await DialWithRawAddr(ipv4Raw(), listenAddress(acceptor), std::string(256, 't'),
                                                newTemplate("aes-256-cfb")->Copy());
    EXPECT_EQ(conn, nullptr);
    EXPECT_EQ(err, make_error_code(errc::tokenTooLong)) << err.text();
  }());
  // A non-blocking accept that reports would_block shows nothing reached the listener, so the
  // token was refused before any dial.
  acceptor.non_blocking(true);
  error_code ec;
  acceptor.accept(ec);
  EXPECT_EQ(ec, net::error::would_block) << "a connection was made";
}

TEST(DialWithRawAddr, FailuresGiveNoConn) {
  net::io_context context;
  // Binding an acceptor and letting it close at the end of the block gives a port nothing listens
  // on, so dialling it is refused.
  std::string closedPort;
  {
    tcp::acceptor a(context, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    closedPort = listenAddress(a);
  }
  struct {
    std::string server;
    std::string wantText;
  } cases[] = {
      {closedPort, "Connection refused"},
      {"127.0.0.1", "missing port in address"},
  };
  for (const auto& c : cases) {
    runTask(context, [&]() -> awaitable<void> {
      auto [conn, err] = co_await DialWithRawAddr(ipv4Raw(), c.server, "tok", newTemplate("rc4")->Copy());
      EXPECT_EQ(conn, nullptr) << c.server;
      EXPECT_TRUE(err);
      // Only a substring of the error text is matched, so surrounding wording may vary.
      EXPECT_NE(err.text().find(c.wantText), std::string::npos) << c.server << ": " << err.text();
    }());
  }
}

// The line's side of a block-method connection: its IV, then its cipher stream.
struct lineSide {
  bytes iv;
  std::shared_ptr<Cipher> cipher;
  // iv is sized to the method's IV, and initEncrypt fills it, so the test can send the IV before
  // the ciphertext.
  explicit lineSide(const std::shared_ptr<Cipher>& t) : iv(t->ivLen()), cipher(t->Copy()) {
    EXPECT_FALSE(cipher->initEncrypt(iv));
  }
  bytes encrypt(const std::string& text) {
    bytes out(text.size());
    cipher->encrypt(out, toBytes(text));
    return out;
  }
};

TEST(ConnRead, PartialIvWaitsForTheRest) {
  net::io_context context;
  auto [client, line] = testing::loopbackPair(context);
  auto t = newTemplate("aes-256-cfb");
  Conn conn(std::move(client), t->Copy());
  lineSide server(t);
  bool readDone = false;
  std::string got;
  // Read runs detached, so the test body can write in steps and check readDone between them.
  net::co_spawn(
      context,
      [&]() -> awaitable<void> {
        bytes buf(64);
        auto [err, n] = co_await conn.Read(buf);
        EXPECT_FALSE(err) << err.message();
        got.assign(buf.begin(), buf.begin() + long(n));
        readDone = true;
      },
      net::detached);

  runTask(context, [&]() -> awaitable<void> {
    // 5 bytes are less than aes-256-cfb's 16-byte IV, so Read must keep waiting.
    co_await net::async_write(line, net::buffer(server.iv.data(), 5), use_awaitable);
    net::steady_timer timer(context, 100ms);
    co_await timer.async_wait(use_awaitable);
    EXPECT_FALSE(readDone) << "Read returned before the whole IV arrived";
    bytes rest(server.iv.begin() + 5, server.iv.end());
    bytes ct = server.encrypt("hello");
    rest.insert(rest.end(), ct.begin(), ct.end());
    co_await net::async_write(line, net::buffer(rest), use_awaitable);
    // The loop polls every 5 ms until the detached Read finishes, so runTask does not return
    // before got is set.
    while (!readDone) {
      timer.expires_after(5ms);
      co_await timer.async_wait(use_awaitable);
    }
  }());
  EXPECT_EQ(got, "hello");
}

// A close before any byte is an ordinary end, reported as eof. A close after 7 of the 16 IV bytes
// is unexpectedEof. In both cases Read must return 0 bytes.
TEST(ConnRead, LineClosingDuringTheIv) {
  struct {
    std::string name;
    std::size_t ivBytesSent;
    error_code want;
  } cases[] = {
      {"before any byte", 0, net::error::eof},
      {"inside the IV", 7, make_error_code(errc::unexpectedEof)},
  };
  for (const auto& c : cases) {
    net::io_context context;
    auto [client, line] = testing::loopbackPair(context);
    auto t = newTemplate("aes-128-cfb");
    Conn conn(std::move(client), t->Copy());
    lineSide server(t);
    net::write(line, net::buffer(server.iv.data(), c.ivBytesSent));
    // Shutting down the send side makes Read see the end of the stream after the bytes written
    // just above.
    line.shutdown(tcp::socket::shutdown_send);
    runTask(context, [&]() -> awaitable<void> {
      bytes buf(64);
      auto [err, n] = co_await conn.Read(buf);
      EXPECT_EQ(err, c.want) << c.name << ": " << err.message();
      EXPECT_EQ(n, 0u) << c.name;
    }());
  }
}

}  // namespace
}  // namespace zq::streamcipher
