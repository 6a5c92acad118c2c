/*
 * Builds the unpadded OpenSSL encrypting contexts that the streams use and runs them over buffers
 * of any length.
 */
#include "streamcipher/detail/openssl.h"

#include <cassert>

namespace zq::streamcipher::detail {

cipherCtx newEncryptCtx(const EVP_CIPHER* cipher, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv) {
  cipherCtx ctx(EVP_CIPHER_CTX_new());
  // Key and IV must match the cipher's lengths exactly; ECB and RC4 have an IV length of 0, so iv
  // must then be empty.
  if (!ctx || cipher == nullptr || key.size() != size_t(EVP_CIPHER_get_key_length(cipher)) ||
      iv.size() != size_t(EVP_CIPHER_get_iv_length(cipher)))
    return nullptr;
  if (EVP_EncryptInit_ex2(ctx.get(), cipher, key.data(), iv.empty() ? nullptr : iv.data(), nullptr) != 1)
    return nullptr;
  // Padding is off because the contexts are only run through EncryptUpdate here, over arbitrary
  // lengths.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  return ctx;
}

void cipherUpdate(EVP_CIPHER_CTX* ctx, std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
  while (n > 0) {
    // A whole number of blocks per call, so ECB never holds a partial block back.
    constexpr size_t maxCall = size_t(1) << 30;
    // EVP_EncryptUpdate takes an int length, so larger inputs go in calls of 2^30 bytes: 3 GiB
    // takes three calls.
    int len = int(n > maxCall ? maxCall : n);
    int outl = 0;
    [[maybe_unused]] int ok = EVP_EncryptUpdate(ctx, out, &outl, in, len);
    assert(ok == 1 && outl == len);
    out += len;
    in += len;
    n -= size_t(len);
  }
}

}  // namespace zq::streamcipher::detail
