/*
 * Builds stream ciphers by method name. NewCipher derives a key from the password and looks up the
 * method's sizes and OpenSSL names. It returns a template whose key bytes are shared, read-only,
 * by every copy. Each connection calls Copy. Block copies then need initEncrypt, which creates a
 * random IV, and initDecrypt with the peer's IV before use, while rc4 and table copies come ready.
 * encrypt and decrypt pass non-empty data through that direction's Stream.
 */
#include "streamcipher/cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cassert>

#include "streamcipher/detail/cfb.h"
#include "streamcipher/detail/openssl.h"
#include "streamcipher/detail/rc4.h"
#include "streamcipher/detail/stream.h"
#include "streamcipher/table.h"
#include "util/format.h"

namespace zq::streamcipher {

namespace {

// Wraps tableCipher as a Stream so table methods run through the same enc_ and dec_ calls as the
// other methods.
class tableStream final : public detail::Stream {
 public:
  explicit tableStream(tableCipher t) : table_(t) {}
  void XORKeyStream(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) override {
    table_.XORKeyStream(dst, src);
  }

 private:
  tableCipher table_;
};

}  // namespace

const std::map<std::string, cipherInfo, std::less<>>& cipherMethod() {
  // Each entry gives key bytes, IV bytes, kind, and the OpenSSL names for the stream and block
  // ciphers. rc4 and table have IV length 0.
  static const std::map<std::string, cipherInfo, std::less<>> methods = {
      {"aes-128-cfb", {16, 16, cipherKind::block, "AES-128-CFB", "AES-128-ECB"}},
      {"aes-192-cfb", {24, 16, cipherKind::block, "AES-192-CFB", "AES-192-ECB"}},
      {"aes-256-cfb", {32, 16, cipherKind::block, "AES-256-CFB", "AES-256-ECB"}},
      {"bf-cfb", {16, 8, cipherKind::block, "BF-CFB", "BF-ECB"}},
      {"cast5-cfb", {16, 8, cipherKind::block, "CAST5-CFB", "CAST5-ECB"}},
      {"des-cfb", {8, 8, cipherKind::block, "DES-CFB", "DES-ECB"}},
      {"rc4", {16, 0, cipherKind::rc4, "RC4", nullptr}},
      {"table", {16, 0, cipherKind::table, nullptr, nullptr}},
  };
  return methods;
}

std::array<std::uint8_t, 16> md5sum(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 16> digest{};
  [[maybe_unused]] int ok = EVP_Digest(data.data(), data.size(), digest.data(), nullptr, EVP_md5(), nullptr);
  assert(ok == 1);
  return digest;
}

std::vector<std::uint8_t> evpBytesToKey(std::string_view password, int keyLen) {
  auto pass = std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> input;
  std::array<std::uint8_t, 16> digest{};
  // Chains MD5 digests: the first is MD5(password), each later one is MD5(previous digest +
  // password), and the results are joined and cut to keyLen. For 24 bytes that is (24-1)/16+1 = 2
  // rounds, giving 32 bytes cut to 24.
  for (int i = 0; i < (keyLen - 1) / 16 + 1; ++i) {
    input.clear();
    if (i > 0) input.assign(digest.begin(), digest.end());
    input.insert(input.end(), pass.begin(), pass.end());
    digest = md5sum(input);
    out.insert(out.end(), digest.begin(), digest.end());
  }
  out.resize(std::size_t(keyLen));
  return out;
}

Cipher::Cipher(const cipherInfo& info, std::shared_ptr<const std::vector<std::uint8_t>> key)
    : key_(std::move(key)), info_(&info) {}

Cipher::~Cipher() = default;

std::shared_ptr<Cipher> Cipher::Copy() const {
  switch (info_->kind) {
    case cipherKind::table:
      // The tables never change with use; a table Cipher is written by nobody.
      return std::const_pointer_cast<Cipher>(shared_from_this());
    case cipherKind::rc4: {
      // The template never encrypts, so both copies start at the key's initial state.
      auto copy = std::make_shared<Cipher>(*info_, key_);
      const auto& rc4 = static_cast<const detail::rc4Stream&>(*enc_);
      copy->enc_ = rc4.clone();
      copy->dec_ = rc4.clone();
      // A failed clone gives null instead of a half-built copy.
      if (!copy->enc_ || !copy->dec_) return nullptr;
      return copy;
    }
    case cipherKind::block:
      break;
  }
  return std::make_shared<Cipher>(*info_, key_);
}

error_code Cipher::initEncrypt(std::span<std::uint8_t> iv) {
  // Only block methods need this, the IV must be ivLen bytes long, and each direction may be set
  // up only once.
  assert(info_->kind == cipherKind::block && iv.size() == ivLen() && !enc_);
  // The random IV is written back into the caller's span.
  if (RAND_bytes(iv.data(), int(iv.size())) != 1) return errc::randomSource;
  enc_ = detail::newCfbEncrypter(FetchCipher(info_->streamName), *key_, iv);
  return enc_ ? error_code() : make_error_code(errc::cipherUnavailable);
}

error_code Cipher::initDecrypt(std::span<const std::uint8_t> iv) {
  assert(info_->kind == cipherKind::block && iv.size() == ivLen() && !dec_);
  // Decryption builds CFB from the method's raw block cipher, while encryption uses OpenSSL's CFB
  // cipher directly.
  dec_ = detail::newCfbDecrypter(FetchCipher(info_->blockName), *key_, iv);
  return dec_ ? error_code() : make_error_code(errc::cipherUnavailable);
}

void Cipher::encrypt(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) {
  assert(enc_);
  // Empty input never reaches the stream.
  if (!src.empty()) enc_->XORKeyStream(dst, src);
}

void Cipher::decrypt(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) {
  assert(dec_);
  if (!src.empty()) dec_->XORKeyStream(dst, src);
}

std::pair<std::shared_ptr<Cipher>, Error> NewCipher(std::string_view method, std::string_view password) {
  // An empty password is refused before anything else, and an empty method means "table".
  if (password.empty()) return {nullptr, errEmptyPassword};
  if (method.empty()) method = "table";
  auto it = cipherMethod().find(method);
  if (it == cipherMethod().end())
    return {nullptr, Error(errc::unsupportedMethod, Sprintf("Unsupported encryption method: %s", method))};
  const cipherInfo& info = it->second;
  // The key is derived once here and shared with every copy.
  auto key = std::make_shared<const std::vector<std::uint8_t>>(evpBytesToKey(password, info.keyLen));
  auto cipher = std::make_shared<Cipher>(info, key);
  auto unavailable = [&] {
    return Error(errc::cipherUnavailable,
                 Sprintf("%s: cipher not available from OpenSSL (is its legacy provider installed?)", method));
  };

  switch (info.kind) {
    case cipherKind::block:
      // Streams are made per connection; make sure now that OpenSSL can make them.
      if (!FetchCipher(info.streamName) || !FetchCipher(info.blockName))
        return {nullptr, unavailable()};
      break;
    case cipherKind::table: {
      auto [enc, dec] = newTableCipher(*key);
      cipher->enc_ = std::make_unique<tableStream>(enc);
      cipher->dec_ = std::make_unique<tableStream>(dec);
      break;
    }
    case cipherKind::rc4: {
      auto enc = detail::newRC4Stream(FetchCipher(info.streamName), *key);
      if (!enc) return {nullptr, unavailable()};
      // The decrypter is cloned before the encrypter is moved, so both start from the key's
      // initial RC4 state.
      cipher->dec_ = enc->clone();
      cipher->enc_ = std::move(enc);
      if (!cipher->dec_) return {nullptr, unavailable()};
      break;
    }
  }
  return {cipher, Error()};
}

}  // namespace zq::streamcipher
