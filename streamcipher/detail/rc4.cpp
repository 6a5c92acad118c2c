/*
 * Wraps an OpenSSL RC4 context as a Stream; clone duplicates the context, so original and copy go
 * on to produce the same key stream independently.
 */
#include "streamcipher/detail/rc4.h"

#include <cassert>

namespace zq::streamcipher::detail {

void rc4Stream::XORKeyStream(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) {
  assert(dst.size() >= src.size());
  cipherUpdate(ctx_.get(), dst.data(), src.data(), src.size());
}

std::unique_ptr<rc4Stream> rc4Stream::clone() const {
  cipherCtx copy(EVP_CIPHER_CTX_new());
  // The copy holds the full RC4 state, so it continues from this exact position.
  if (!copy || EVP_CIPHER_CTX_copy(copy.get(), ctx_.get()) != 1) return nullptr;
  return std::make_unique<rc4Stream>(std::move(copy));
}

std::unique_ptr<rc4Stream> newRC4Stream(const EVP_CIPHER* rc4, std::span<const std::uint8_t> key) {
  // RC4 takes no IV.
  cipherCtx ctx = newEncryptCtx(rc4, key, {});
  if (!ctx) return nullptr;
  return std::make_unique<rc4Stream>(std::move(ctx));
}

}  // namespace zq::streamcipher::detail
