/*
 * Wraps a borrowed TCP socket so that reads come back decrypted and writes leave encrypted, both
 * in the caller's own buffer, while the close, half-close and address methods pass straight to the
 * socket and return its error instead of throwing. Read and ReadNow decrypt only the n bytes that
 * actually arrived, so the dec stream moves exactly as far as the wire does.
 */
#include "tessel/cipher_conn.h"

#include "util/fast_io.h"

namespace zq::tessel {

std::tuple<error_code, std::size_t> CipherConn::ReadNow(std::span<std::uint8_t> b) {
  auto [err, n] = ReadSomeOnce(conn_, net::buffer(b.data(), b.size()));
  // Decrypting whenever n > 0, even if err is also set, keeps bytes that came in just before an
  // error, and keeps the dec stream in step with the peer.
  if (cipher_ != nullptr && n > 0) cipher_->decrypt(b.first(n), b.first(n));
  return std::tuple{err, n};
}

awaitable<std::tuple<error_code, std::size_t>> CipherConn::Read(std::span<std::uint8_t> b) {
  auto [err, n] = co_await ReadSomeNow(conn_, net::buffer(b.data(), b.size()));
  if (cipher_ != nullptr && n > 0) cipher_->decrypt(b.first(n), b.first(n));
  co_return std::tuple{err, n};
}

awaitable<error_code> CipherConn::WaitReadable() {
  auto [err] = co_await conn_.async_wait(tcp::socket::wait_read, asTuple);
  co_return err;
}

awaitable<std::tuple<error_code, std::size_t>> CipherConn::Write(std::span<std::uint8_t> b) {
  // Encryption happens before the write is tried, so b holds ciphertext and enc has moved on even
  // when the write then fails.
  if (cipher_ != nullptr) cipher_->encrypt(b, b);
  co_return co_await WriteAllNow(conn_, net::buffer(b.data(), b.size()));
}

error_code CipherConn::Close() {
  error_code err;
  conn_.close(err);
  return err;
}

error_code CipherConn::CloseRead() {
  error_code err;
  conn_.shutdown(tcp::socket::shutdown_receive, err);
  return err;
}

error_code CipherConn::CloseWrite() {
  error_code err;
  conn_.shutdown(tcp::socket::shutdown_send, err);
  return err;
}

tcp::endpoint CipherConn::LocalAddr() const {
  error_code ignored;
  return conn_.local_endpoint(ignored);
}

tcp::endpoint CipherConn::RemoteAddr() const {
  error_code ignored;
  return conn_.remote_endpoint(ignored);
}

}  // namespace zq::tessel
