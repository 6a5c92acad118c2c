#pragma once
// Cipher objects from OpenSSL 3. Blowfish, CAST5, DES and RC4 live in its legacy
// provider, so the ciphers are fetched from a library context of our own that loads the
// default and legacy providers; the rest of the process keeps OpenSSL's usual setup.
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>

namespace zq::streamcipher::detail {

// The named cipher ("AES-256-CFB", "BF-ECB", "RC4", ...), or nullptr when the provider
// that has it cannot be loaded. Fetched once per name and kept for the process.
const EVP_CIPHER* fetchCipher(const char* name);

struct cipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using cipherCtx = std::unique_ptr<EVP_CIPHER_CTX, cipherCtxFree>;

// An encrypting context without padding, or nullptr. iv may be empty (ECB, RC4).
cipherCtx newEncryptCtx(const EVP_CIPHER* cipher, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv);

// Runs ctx over n bytes; the modes used here emit exactly as many bytes as they take.
void cipherUpdate(EVP_CIPHER_CTX* ctx, std::uint8_t* out, const std::uint8_t* in, std::size_t n);

}  // namespace zq::streamcipher::detail
