#include "streamcipher/detail/openssl.h"

#include <openssl/provider.h>

#include <cassert>
#include <map>
#include <mutex>
#include <string>

namespace zq::streamcipher::detail {

namespace {
OSSL_LIB_CTX* library() {
  // Lives as long as the process: fetched ciphers refer to it.
  static OSSL_LIB_CTX* ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (c != nullptr) {
      OSSL_PROVIDER_load(c, "default");
      OSSL_PROVIDER_load(c, "legacy");
    }
    return c;
  }();
  return ctx;
}
}  // namespace

const EVP_CIPHER* fetchCipher(const char* name) {
  // Taken once per connection direction; fetching anew would cost far more than the lock.
  static std::mutex mu;
  static std::map<std::string, const EVP_CIPHER*, std::less<>> fetched;  // guarded by mu
  std::lock_guard lock(mu);
  auto it = fetched.find(name);
  if (it != fetched.end()) return it->second;
  OSSL_LIB_CTX* ctx = library();
  const EVP_CIPHER* cipher = ctx == nullptr ? nullptr : EVP_CIPHER_fetch(ctx, name, nullptr);
  fetched.emplace(name, cipher);
  return cipher;
}

cipherCtx newEncryptCtx(const EVP_CIPHER* cipher, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv) {
  cipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || cipher == nullptr || key.size() != size_t(EVP_CIPHER_get_key_length(cipher)) ||
      iv.size() != size_t(EVP_CIPHER_get_iv_length(cipher)))
    return nullptr;
  if (EVP_EncryptInit_ex2(ctx.get(), cipher, key.data(), iv.empty() ? nullptr : iv.data(), nullptr) != 1)
    return nullptr;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  return ctx;
}

void cipherUpdate(EVP_CIPHER_CTX* ctx, std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
  while (n > 0) {
    // A whole number of blocks per call, so ECB never holds a partial block back.
    constexpr size_t maxCall = size_t(1) << 30;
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
