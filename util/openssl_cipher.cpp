#include "util/openssl_cipher.h"

#include <openssl/provider.h>

#include <map>
#include <mutex>
#include <string>

namespace zq {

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

const EVP_CIPHER* FetchCipher(const char* name) {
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

}  // namespace zq
