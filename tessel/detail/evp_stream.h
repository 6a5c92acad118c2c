#pragma once
// One direction's key stream on an OpenSSL cipher context. RC4 lives in OpenSSL 3's
// legacy provider, so ciphers come from a library context of this package's own that
// loads the default and legacy providers.
#include <openssl/evp.h>

#include "util/openssl_cipher.h"

#include <cstdint>
#include <memory>
#include <span>

namespace zq::tessel::detail {

// A key stream: each call goes on where the last one stopped, byte by byte.
class stream {
 public:
  virtual ~stream() = default;
  // dst.size() >= src.size(); dst is src itself or does not overlap it.
  virtual void XORKeyStream(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) = 0;
};

class evpStream final : public stream {
 public:
  // nullptr when OpenSSL lacks the cipher ("RC4", "AES-256-CFB") or refuses key or IV.
  static std::unique_ptr<evpStream> make(const char* cipherName, bool encrypt, std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> iv);
  ~evpStream() override;
  evpStream(const evpStream&) = delete;
  evpStream& operator=(const evpStream&) = delete;

  void XORKeyStream(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) override;

 private:
  explicit evpStream(EVP_CIPHER_CTX* ctx) : ctx_(ctx) {}
  EVP_CIPHER_CTX* ctx_;
};

}  // namespace zq::tessel::detail
