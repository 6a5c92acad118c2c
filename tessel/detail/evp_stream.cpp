#include "tessel/detail/evp_stream.h"

#include <openssl/provider.h>

#include <cassert>
#include <map>
#include <mutex>
#include <string>

namespace zq::tessel::detail {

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

// Every proxied request makes two streams; fetching anew each time would cost far more
// than the lock.
const EVP_CIPHER* fetchCipher(const char* name) {
  static std::mutex mu;
  static std::map<std::string, EVP_CIPHER*, std::less<>> fetched;  // guarded by mu
  std::lock_guard lock(mu);
  auto it = fetched.find(name);
  if (it != fetched.end()) return it->second;
  OSSL_LIB_CTX* ctx = library();
  EVP_CIPHER* cipher = ctx == nullptr ? nullptr : EVP_CIPHER_fetch(ctx, name, nullptr);
  fetched.emplace(name, cipher);
  return cipher;
}

std::unique_ptr<evpStream> evpStream::make(const char* cipherName, bool encrypt, std::span<const std::uint8_t> key,
                                           std::span<const std::uint8_t> iv) {
  const EVP_CIPHER* cipher = fetchCipher(cipherName);
  if (cipher == nullptr || key.size() != std::size_t(EVP_CIPHER_get_key_length(cipher)) ||
      iv.size() != std::size_t(EVP_CIPHER_get_iv_length(cipher)))
    return nullptr;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return nullptr;
  std::unique_ptr<evpStream> stream(new evpStream(ctx));
  if (EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0, nullptr) != 1)
    return nullptr;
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
