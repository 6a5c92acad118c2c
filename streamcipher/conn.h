#pragma once
// The encrypted connection to a line's stream-cipher endpoint. Each direction is one
// cipher stream from its first byte; block methods send a random IV in clear ahead of
// it. There is no framing: after the request header it is a plain byte pipe.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "streamcipher/cipher.h"
#include "util/error.h"
#include "util/net.h"

namespace zq::streamcipher {

// Used by two coroutines on the socket's strand: one relay calls Write and then Close,
// the other calls Read. Write touches only the cipher's enc side and Read only its dec
// side. The same class serves the line's side (zq-line): it reads the client's IV first
// and sends its own at its first Write.
class Conn {
 public:
  Conn(tcp::socket socket, std::shared_ptr<Cipher> cipher);

  // The first Read of a block method first waits for the peer's whole IV; then one read
  // on the socket, decrypted into b. Bytes and an error pass through as the socket gave
  // them. A peer that closes inside its IV gives errc::unexpectedEof.
  awaitable<std::tuple<error_code, std::size_t>> Read(std::span<std::uint8_t> b);
  // Read without waiting: would_block when nothing is ready (also part-way through the
  // peer's IV, which is kept for the next call).
  std::tuple<error_code, std::size_t> ReadNow(std::span<std::uint8_t> b);

  // Encrypts b (left unchanged) and sends all of it; the first Write of a block method
  // sends the IV in the same write. The count is of b's bytes written.
  awaitable<std::tuple<error_code, std::size_t>> Write(std::span<const std::uint8_t> b);
  // As Write, but encrypts b where it lies (b holds ciphertext afterwards) once the IV
  // has gone out, so a relay's chunk leaves in one write with no copy.
  awaitable<std::tuple<error_code, std::size_t>> WriteInPlace(std::span<std::uint8_t> b);

  // Shuts both directions and closes the socket; a pending Read or Write fails at once.
  void Close();

  tcp::endpoint LocalAddr() const;
  tcp::endpoint RemoteAddr() const;
  tcp::socket& socket() { return socket_; }
  Cipher& cipher() { return *cipher_; }

 private:
  tcp::socket socket_;
  std::shared_ptr<Cipher> cipher_;
  static constexpr std::size_t maxIvLen = 16;
  std::array<std::uint8_t, maxIvLen> peerIv_{};  // the peer's IV as far as it has come
  std::size_t peerIvHave_ = 0;
};

// Dials server ("host:port") on the calling coroutine's executor and sends the request
// header (token length, rawaddr, token) as the first encrypted write. rawaddr is the
// SOCKS5 address from ATYP to DST.PORT. A token over 255 bytes is refused before dialling
// (errc::tokenTooLong). cipher is this connection's Copy of the template.
awaitable<std::pair<std::unique_ptr<Conn>, Error>> DialWithRawAddr(std::vector<std::uint8_t> rawaddr,
                                                                   std::string server, std::string token,
                                                                   std::shared_ptr<Cipher> cipher);

// The stream operations that PipeThenClose uses.
inline awaitable<error_code> waitReadable(Conn& c) {
  auto [err] = co_await c.socket().async_wait(tcp::socket::wait_read, asTuple);
  co_return err;
}
inline std::tuple<error_code, std::size_t> readNow(Conn& c, std::span<std::uint8_t> b) { return c.ReadNow(b); }
inline awaitable<std::tuple<error_code, std::size_t>> writeAll(Conn& c, std::span<std::uint8_t> b) {
  return c.WriteInPlace(b);
}
inline void closeFully(Conn& c) { c.Close(); }

}  // namespace zq::streamcipher
