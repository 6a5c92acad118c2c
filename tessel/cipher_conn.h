#pragma once
// A TCP connection that encrypts what is written through it and decrypts what is read,
// in place in the caller's buffer; without a cipher it passes bytes unchanged.
#include <cstdint>
#include <span>
#include <tuple>

#include "tessel/cipher.h"
#include "util/net.h"

namespace zq::tessel {

// Refers to its Cipher and its socket; whoever made the socket closes it. One task may
// Read while another Writes (they touch the cipher's dec and enc sides only), both on
// the socket's strand.
class CipherConn {
 public:
  CipherConn(Cipher* cipher, tcp::socket& conn) : cipher_(cipher), conn_(conn) {}  // NewCipherConn

  // One read from the socket; its bytes are decrypted before they are returned.
  awaitable<std::tuple<error_code, std::size_t>> Read(std::span<std::uint8_t> b);
  // Read without waiting: would_block when nothing is ready.
  std::tuple<error_code, std::size_t> ReadNow(std::span<std::uint8_t> b);
  // Completes when the socket has something to read, or fails when it is closed.
  awaitable<error_code> WaitReadable();
  // Encrypts all of b in place, then writes all of it. b holds the ciphertext afterwards,
  // whatever the outcome, and the stream has moved past it: a failed write is final.
  awaitable<std::tuple<error_code, std::size_t>> Write(std::span<std::uint8_t> b);

  error_code Close();
  // TCP half-closes: shut the reading or the writing side.
  error_code CloseRead();
  error_code CloseWrite();

  tcp::endpoint LocalAddr() const;
  tcp::endpoint RemoteAddr() const;
  tcp::socket& socket() { return conn_; }

 private:
  Cipher* cipher_;
  tcp::socket& conn_;
};

}  // namespace zq::tessel
