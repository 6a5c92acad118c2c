/*
 * Implements the encrypted connection. Reads first collect the peer's IV for block methods and
 * then decrypt in place. Writes put this side's IV ahead of the first ciphertext and send data in
 * pieces of at most maxPiece bytes. DialWithRawAddr dials a line and sends the request header as
 * the first write. Read and ReadNow share peerIv_ and peerIvHave_, while Write and WriteInPlace
 * drive only the cipher's enc side.
 */
#include "streamcipher/conn.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "util/dial.h"
#include "util/fast_io.h"
#include "util/host_port.h"
#include "util/format.h"

namespace zq::streamcipher {

namespace {
// A larger Write leaves in pieces of this size, so its copy stays small.
constexpr std::size_t maxPiece = 64 * 1024;
}  // namespace

Conn::Conn(tcp::socket socket, std::shared_ptr<Cipher> cipher)
    : socket_(std::move(socket)), cipher_(std::move(cipher)) {}

std::tuple<error_code, std::size_t> Conn::ReadNow(std::span<std::uint8_t> b) {
  if (!cipher_->decReady()) {
    std::size_t ivLen = cipher_->ivLen();
    // The IV may arrive over several reads, and peerIvHave_ keeps what has come across would_block
    // returns, so a later call resumes where this one stopped.
    while (peerIvHave_ < ivLen) {
      auto [err, n] = ReadSomeOnce(socket_, net::buffer(peerIv_.data() + peerIvHave_, ivLen - peerIvHave_));
      peerIvHave_ += n;
      // End-of-stream before any IV byte stays a plain eof; once part of the IV has come it
      // becomes unexpectedEof.
      if (err == net::error::eof && peerIvHave_ > 0) err = errc::unexpectedEof;
      if (err) return std::tuple(err, std::size_t(0));
    }
    if (auto e = cipher_->initDecrypt(std::span(peerIv_.data(), ivLen))) return std::tuple(e, std::size_t(0));
  }
  // Ciphertext lands in b and is decrypted where it lies.
  auto [err, n] = ReadSomeOnce(socket_, net::buffer(b.data(), b.size()));
  // Only the n bytes received are decrypted, so the dec stream advances exactly as far as the
  // peer's enc stream has sent; bytes that came with an error are still decrypted and returned.
  if (n > 0) cipher_->decrypt(b.first(n), b.first(n));
  return std::tuple(err, n);
}

awaitable<std::tuple<error_code, std::size_t>> Conn::Read(std::span<std::uint8_t> b) {
  for (;;) {
    auto [err, n] = ReadNow(b);
    // Anything but would_block, success included, ends the call; would_block waits for readability
    // and tries again.
    if (err != net::error::would_block) co_return std::tuple(err, n);
    auto [werr] = co_await socket_.async_wait(tcp::socket::wait_read, asTuple);
    if (werr) co_return std::tuple(werr, std::size_t(0));
  }
}

awaitable<std::tuple<error_code, std::size_t>> Conn::Write(std::span<const std::uint8_t> b) {
  std::size_t ivLen = 0;
  std::vector<std::uint8_t> out;
  if (!cipher_->encReady()) {
    ivLen = cipher_->ivLen();
    // The IV takes out's first ivLen bytes and the first piece follows it, so both leave in one
    // write.
    out.resize(ivLen + std::min(b.size(), maxPiece));
    if (auto e = cipher_->initEncrypt(std::span(out.data(), ivLen))) co_return std::tuple(e, std::size_t(0));
  }
  std::size_t written = 0;
  // Being a do-while, an empty b still makes one write: for a fresh block-method cipher, the IV
  // alone.
  do {
    std::size_t piece = std::min(b.size() - written, maxPiece);
    if (out.size() < ivLen + piece) out.resize(ivLen + piece);
    cipher_->encrypt(std::span(out.data() + ivLen, piece), b.subspan(written, piece));
    auto [err, n] = co_await WriteAllNow(socket_, net::buffer(out.data(), ivLen + piece));
    // n counts bytes of out, IV included, so the IV is taken off: with ivLen 16, a first write
    // that fails after 20 bytes reports 4.
    if (err) co_return std::tuple(err, written + (n > ivLen ? n - ivLen : 0));
    written += piece;
    // Only the first piece carries the IV; later pieces start at out[0]. For example, 100 KiB with
    // ivLen 16 goes out as writes of 65552 and then 36864 bytes.
    ivLen = 0;
  } while (written < b.size());
  co_return std::tuple(error_code(), written);
}

awaitable<std::tuple<error_code, std::size_t>> Conn::WriteInPlace(std::span<std::uint8_t> b) {
  // The IV must lead the first ciphertext in the same write: that one takes the copy.
  if (!cipher_->encReady()) co_return co_await Write(b);
  cipher_->encrypt(b, b);
  co_return co_await WriteAllNow(socket_, net::buffer(b.data(), b.size()));
}

void Conn::Close() {
  // Errors of shutdown and close are dropped, so Close never fails.
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

tcp::endpoint Conn::LocalAddr() const {
  error_code ignored;
  // On error asio returns a default-constructed endpoint.
  return socket_.local_endpoint(ignored);
}

tcp::endpoint Conn::RemoteAddr() const {
  error_code ignored;
  return socket_.remote_endpoint(ignored);
}

awaitable<std::pair<std::unique_ptr<Conn>, Error>> DialWithRawAddr(std::vector<std::uint8_t> rawaddr,
                                                                   std::string server, std::string token,
                                                                   std::shared_ptr<Cipher> cipher) {
  using result = std::pair<std::unique_ptr<Conn>, Error>;
  // The header's length byte cannot say more, and the line reads exactly what it says.
  if (token.size() > 255) co_return result(nullptr, make_error_code(errc::tokenTooLong));
  // server must split into host and port; a bad one fails before any dial.
  auto [hostPort, addrErr] = SplitHostPort(server);
  if (addrErr) co_return result(nullptr, addrErr);
  auto [socket, dialErr] = co_await Dial(hostPort.host, hostPort.port);
  if (dialErr) co_return result(nullptr, dialErr);

  auto conn = std::make_unique<Conn>(std::move(socket), std::move(cipher));
  std::vector<std::uint8_t> header;
  header.reserve(1 + rawaddr.size() + token.size());
  // Header layout: for token "ab" and an IPv4 rawaddr (ATYP, 4 address bytes, 2 port bytes), it is
  // 0x02, those 7 bytes, then 'a' and 'b', 10 bytes that the first Write encrypts behind the IV.
  header.push_back(std::uint8_t(token.size()));
  header.insert(header.end(), rawaddr.begin(), rawaddr.end());
  header.insert(header.end(), token.begin(), token.end());
  auto [werr, n] = co_await conn->Write(header);
  // A failed header write closes and drops the Conn, so the caller gets either a Conn or an error,
  // not both.
  if (werr) {
    conn->Close();
    co_return result(nullptr, Error(werr));
  }
  co_return result(std::move(conn), Error());
}

}  // namespace zq::streamcipher
