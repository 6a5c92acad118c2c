#pragma once
// RC4 as a stream whose whole state can be copied.
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>

#include "streamcipher/detail/openssl.h"
#include "streamcipher/detail/stream.h"

namespace zq::streamcipher::detail {

class rc4Stream final : public Stream {
 public:
  explicit rc4Stream(cipherCtx ctx) : ctx_(std::move(ctx)) {}
  void XORKeyStream(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) override;
  // An independent stream that goes on from this one's present state; nullptr on failure.
  std::unique_ptr<rc4Stream> clone() const;

 private:
  cipherCtx ctx_;
};

// RC4 keyed with key, or nullptr when OpenSSL has no RC4.
std::unique_ptr<rc4Stream> newRC4Stream(const EVP_CIPHER* rc4, std::span<const std::uint8_t> key);

}  // namespace zq::streamcipher::detail
