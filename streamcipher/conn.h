#pragma once
// The encrypted connection to a line's stream-cipher endpoint. Each direction is one
// cipher stream from its first byte; block methods send a random IV in clear ahead of
// it. There is no framing: after the request header it is a plain byte pipe.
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

  // Encrypts b (left unchanged) and sends all of it; the first Write of a block method
  // sends the IV in the same write. The count is of b's bytes written.
  awaitable<std::tuple<error_code, std::size_t>> Write(std::span<const std::uint8_t> b);

  // Shuts both directions and closes the socket; a pending Read or Write fails at once.
  void Close();

  tcp::endpoint LocalAddr() const;
  tcp::endpoint RemoteAddr() const;
  tcp::socket& socket() { return socket_; }
  Cipher& cipher() { return *cipher_; }

 private:
  tcp::socket socket_;
  std::shared_ptr<Cipher> cipher_;
  std::vector<std::uint8_t> out_;  // ciphertext of one Write, kept for the next
};

// Dials server ("host:port") on the calling coroutine's executor and sends the request
// header (token length, rawaddr, token) as the first encrypted write. rawaddr is the
// SOCKS5 address from ATYP to DST.PORT. A token over 255 bytes is refused before dialling
// (errc::tokenTooLong). cipher is this connection's Copy of the template.
awaitable<std::pair<std::unique_ptr<Conn>, Error>> DialWithRawAddr(std::vector<std::uint8_t> rawaddr,
                                                                   std::string server, std::string token,
                                                                   std::shared_ptr<Cipher> cipher);

// The stream operations that PipeThenClose uses.
inline awaitable<std::tuple<error_code, std::size_t>> readSome(Conn& c, std::span<std::uint8_t> b) { return c.Read(b); }
inline awaitable<std::tuple<error_code, std::size_t>> writeAll(Conn& c, std::span<const std::uint8_t> b) {
  return c.Write(b);
}
inline void closeFully(Conn& c) { c.Close(); }

}  // namespace zq::streamcipher
