#pragma once
// OpenSSL cipher contexts for the streams; the ciphers come from FetchCipher.
#include <openssl/evp.h>

#include "util/openssl_cipher.h"

#include <cstdint>
#include <memory>
#include <span>

namespace zq::streamcipher::detail {

struct cipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using cipherCtx = std::unique_ptr<EVP_CIPHER_CTX, cipherCtxFree>;

// An encrypting context without padding, or nullptr. iv may be empty (ECB, RC4).
cipherCtx newEncryptCtx(const EVP_CIPHER* cipher, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv);

// Runs ctx over n bytes; the modes used here emit exactly as many bytes as they take.
void cipherUpdate(EVP_CIPHER_CTX* ctx, std::uint8_t* out, const std::uint8_t* in, std::size_t n);

}  // namespace zq::streamcipher::detail
