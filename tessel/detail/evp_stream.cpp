/*
 * Wraps one OpenSSL cipher context per direction and feeds it bytes in bounded chunks. make checks
 * the key and IV against the lengths OpenSSL reports for the cipher, so a cipher that takes no IV,
 * such as ECB, must be given an empty one.
 */
#include "tessel/detail/evp_stream.h"

#include <cassert>

namespace zq::tessel::detail {

std::unique_ptr<evpStream> evpStream::make(const char* cipherName, bool encrypt, std::span<const std::uint8_t> key,
                                           std::span<const std::uint8_t> iv) {
  const EVP_CIPHER* cipher = FetchCipher(cipherName);
  if (cipher == nullptr || key.size() != std::size_t(EVP_CIPHER_get_key_length(cipher)) ||
      iv.size() != std::size_t(EVP_CIPHER_get_iv_length(cipher)))
    return nullptr;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return nullptr;
  std::unique_ptr<evpStream> stream(new evpStream(ctx));
  // The context already belongs to stream here, so returning nullptr on a failed init frees it
  // through the destructor.
  if (EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0, nullptr) != 1)
    return nullptr;
  // Padding off: without it an ECB context would hold back a block or add one, and output would no
  // longer match input length.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  return stream;
}

evpStream::~evpStream() { EVP_CIPHER_CTX_free(ctx_); }

void evpStream::XORKeyStream(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) {
  assert(dst.size() >= src.size());
  std::uint8_t* out = dst.data();
  const std::uint8_t* in = src.data();
  std::size_t n = src.size();
  while (n > 0) {
    // EVP_CipherUpdate takes an int length; capping each call at 2^30 keeps it positive, so a 3
    // GiB buffer goes through as three calls.
    constexpr std::size_t maxCall = std::size_t(1) << 30;
    int len = int(n > maxCall ? maxCall : n);
    int outl = 0;
    // Stream modes emit exactly what they take and cannot fail on a ready context.
    [[maybe_unused]] int ok = EVP_CipherUpdate(ctx_, out, &outl, in, len);
    assert(ok == 1 && outl == len);
    out += len;
    in += len;
    n -= std::size_t(len);
  }
}

}  // namespace zq::tessel::detail
