/*
 * Builds a Cipher from a method name and a secret: NewCipher looks the name up in cipherMap, the
 * creator derives a key with secretToKey, and pairOf wraps separate encrypt and decrypt streams.
 * Cipher forwards encrypt to one stream and decrypt to the other, so each direction has its own
 * stream object. An unknown name comes back as an unsupportedMethod error, while a creator that
 * fails ends the process inside NewCipher.
 */
#include "tessel/cipher.h"

#include <openssl/evp.h>

#include <cassert>

#include "tessel/detail/cfb_decrypter.h"
#include "tessel/detail/evp_stream.h"
#include "tessel/errors.h"
#include "util/log.h"

namespace zq::tessel {

namespace {

struct mdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using mdCtx = std::unique_ptr<EVP_MD_CTX, mdCtxFree>;

constexpr std::size_t blockSize = 16;

std::pair<std::unique_ptr<Cipher>, Error> pairOf(std::unique_ptr<detail::stream> enc,
                                                 std::unique_ptr<detail::stream> dec) {
  // If either stream is missing, neither is kept and the error is cipherUnavailable.
  if (!enc || !dec) return {nullptr, Error(make_error_code(errc::cipherUnavailable))};
  return {std::make_unique<Cipher>(std::move(enc), std::move(dec)), Error()};
}

}  // namespace

Cipher::Cipher(std::unique_ptr<detail::stream> enc, std::unique_ptr<detail::stream> dec)
    : enc_(std::move(enc)), dec_(std::move(dec)) {}

Cipher::~Cipher() = default;

void Cipher::encrypt(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) { enc_->XORKeyStream(dst, src); }

void Cipher::decrypt(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) { dec_->XORKeyStream(dst, src); }

std::vector<std::uint8_t> secretToKey(std::string_view secret, std::size_t size) {
  std::vector<std::uint8_t> key(size, 0);
  mdCtx hasher(EVP_MD_CTX_new());
  mdCtx snapshot(EVP_MD_CTX_new());
  [[maybe_unused]] bool ok = hasher && snapshot && EVP_DigestInit_ex(hasher.get(), EVP_md5(), nullptr) == 1;
  assert(ok);
  // Block i comes from the MD5 of the secret fed i+1 times in a row; for size 32 that is two
  // blocks, from the secret and from the secret twice. A size that is not a multiple of 16 leaves
  // its tail zero.
  for (std::size_t i = 0; i < size / blockSize; ++i) {
    EVP_DigestUpdate(hasher.get(), secret.data(), secret.size());
    // The digest of everything fed so far, from a copy, so the running state goes on.
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Finalising the copy leaves hasher open, so the next round's update extends the same running
    // digest.
    EVP_MD_CTX_copy_ex(snapshot.get(), hasher.get());
    EVP_DigestFinal_ex(snapshot.get(), digest, &len);
    std::copy(digest, digest + blockSize - 1, key.begin() + std::ptrdiff_t(blockSize * i));
  }
  return key;
}

std::pair<std::unique_ptr<Cipher>, Error> newRC4Cipher(std::string_view secret) {
  auto key = secretToKey(secret, 16);
  // The two directions get separate stream objects built from the same key.
  return pairOf(detail::evpStream::make("RC4", true, key, {}), detail::evpStream::make("RC4", true, key, {}));
}

std::pair<std::unique_ptr<Cipher>, Error> newAES256CFBCipher(std::string_view secret) {
  auto key = secretToKey(secret, 32);
  // The IV is the key's first 16 bytes, and both the encrypter and the decrypter are given it.
  auto iv = std::span(key).first(blockSize);
  return pairOf(detail::evpStream::make("AES-256-CFB", true, key, iv),
                detail::cfbDecrypter::make("AES-256-ECB", key, iv));
}

const std::map<std::string, chiperCreator, std::less<>>& cipherMap() {
  static const std::map<std::string, chiperCreator, std::less<>> methods{
      {"rc4", newRC4Cipher},
      {"aes-256-cfb", newAES256CFBCipher},
  };
  return methods;
}

std::pair<std::unique_ptr<Cipher>, Error> NewCipher(std::string_view cryptoMethod, std::string_view secret) {
  auto it = cipherMap().find(cryptoMethod);
  if (it == cipherMap().end()) {
    return {nullptr, Error(make_error_code(errc::unsupportedMethod),
                           "unsupported crypto method " + std::string(cryptoMethod))};
  }
  auto [cipher, err] = it->second(secret);
  // A creator error here ends the process instead of being returned to the caller.
  if (err) Fatalf("%s", err.text());
  return {std::move(cipher), Error()};
}

}  // namespace zq::tessel
