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
// A larger Write leaves in pieces of this size, so out_ stays small.
constexpr std::size_t maxPiece = 64 * 1024;
constexpr std::size_t maxIvLen = 16;
}  // namespace

Conn::Conn(tcp::socket socket, std::shared_ptr<Cipher> cipher)
    : socket_(std::move(socket)), cipher_(std::move(cipher)) {}

awaitable<std::tuple<error_code, std::size_t>> Conn::Read(std::span<std::uint8_t> b) {
  if (!cipher_->decReady()) {
    std::array<std::uint8_t, maxIvLen> iv;
    std::size_t ivLen = cipher_->ivLen();
    auto [err, n] = co_await net::async_read(socket_, net::buffer(iv.data(), ivLen), asTuple);
    if (err) {
      if (err == net::error::eof && n > 0) err = errc::unexpectedEof;
      co_return std::tuple(err, std::size_t(0));
    }
    if (auto e = cipher_->initDecrypt(std::span(iv.data(), ivLen))) co_return std::tuple(e, std::size_t(0));
  }
  // Ciphertext lands in b and is decrypted where it lies.
  auto [err, n] = co_await ReadSomeNow(socket_, net::buffer(b.data(), b.size()));
  if (n > 0) cipher_->decrypt(b.first(n), b.first(n));
  co_return std::tuple(err, n);
}

awaitable<std::tuple<error_code, std::size_t>> Conn::Write(std::span<const std::uint8_t> b) {
  std::size_t ivLen = 0;
  if (!cipher_->encReady()) {
    ivLen = cipher_->ivLen();
    out_.resize(ivLen + std::min(b.size(), maxPiece));
    if (auto e = cipher_->initEncrypt(std::span(out_.data(), ivLen))) co_return std::tuple(e, std::size_t(0));
  }
  std::size_t written = 0;
  do {
    std::size_t piece = std::min(b.size() - written, maxPiece);
    if (out_.size() < ivLen + piece) out_.resize(ivLen + piece);
    cipher_->encrypt(std::span(out_.data() + ivLen, piece), b.subspan(written, piece));
    auto [err, n] = co_await WriteAllNow(socket_, net::buffer(out_.data(), ivLen + piece));
    if (err) co_return std::tuple(err, written + (n > ivLen ? n - ivLen : 0));
    written += piece;
    ivLen = 0;
  } while (written < b.size());
  co_return std::tuple(error_code(), written);
}

void Conn::Close() {
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

tcp::endpoint Conn::LocalAddr() const {
  error_code ignored;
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
  auto [hostPort, addrErr] = SplitHostPort(server);
  if (addrErr) co_return result(nullptr, addrErr);
  auto [socket, dialErr] = co_await Dial(hostPort.host, hostPort.port);
  if (dialErr) co_return result(nullptr, dialErr);

  auto conn = std::make_unique<Conn>(std::move(socket), std::move(cipher));
  std::vector<std::uint8_t> header;
  header.reserve(1 + rawaddr.size() + token.size());
  header.push_back(std::uint8_t(token.size()));
  header.insert(header.end(), rawaddr.begin(), rawaddr.end());
  header.insert(header.end(), token.begin(), token.end());
  auto [werr, n] = co_await conn->Write(header);
  if (werr) {
    conn->Close();
    co_return result(nullptr, Error(werr));
  }
  co_return result(std::move(conn), Error());
}

}  // namespace zq::streamcipher
