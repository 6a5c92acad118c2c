#pragma once
// Stream-cipher methods, key derivation, and the cipher state of one connection to a
// line. Every key, IV and key-stream byte must equal the lines' servers'.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "streamcipher/errors.h"
#include "util/error.h"

namespace zq::streamcipher {

namespace detail {
class Stream;
}

enum class cipherKind { block, rc4, table };

struct cipherInfo {
  int keyLen;
  int ivLen;  // 0: no IV passes in either direction
  cipherKind kind;
  const char* streamName;  // OpenSSL's name of the CFB form (block methods) or "RC4"
  const char* blockName;   // the ECB form of a block method, for bulk decryption
};

// The eight methods, by exact name (letter case included).
const std::map<std::string, cipherInfo, std::less<>>& cipherMethod();

inline const Error errEmptyPassword{make_error_code(errc::emptyKey)};

std::array<std::uint8_t, 16> md5sum(std::span<const std::uint8_t> data);
// OpenSSL's EVP_BytesToKey with MD5, no salt, one round, key part only.
std::vector<std::uint8_t> evpBytesToKey(std::string_view password, int keyLen);

// One connection's cipher state, or the template made at start that connections copy.
// On a connection, enc is used only by the side that writes to the line and dec only by
// the side that reads from it, so the two sides need no lock. A "table" Cipher is shared
// by all connections and never changes.
class Cipher : public std::enable_shared_from_this<Cipher> {
 public:
  Cipher(const cipherInfo& info, std::shared_ptr<const std::vector<std::uint8_t>> key);
  ~Cipher();
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  // rc4: fresh copies of both streams; table: this very Cipher; block methods: the same
  // key, streams made at first use. Only reads the template, so any thread may call it.
  // nullptr only when OpenSSL cannot copy an RC4 state (out of memory).
  std::shared_ptr<Cipher> Copy() const;

  // Block methods, once each. initEncrypt draws ivLen() random bytes into iv (which must
  // be that long) and starts enc from them; initDecrypt starts dec from the line's IV.
  error_code initEncrypt(std::span<std::uint8_t> iv);
  error_code initDecrypt(std::span<const std::uint8_t> iv);

  // dst.size() >= src.size(); dst is either src itself or does not overlap it.
  void encrypt(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src);
  void decrypt(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src);

  bool encReady() const { return enc_ != nullptr; }
  bool decReady() const { return dec_ != nullptr; }
  const cipherInfo& info() const { return *info_; }
  std::size_t ivLen() const { return std::size_t(info_->ivLen); }
  std::span<const std::uint8_t> key() const { return *key_; }

 private:
  friend std::pair<std::shared_ptr<Cipher>, Error> NewCipher(std::string_view, std::string_view);

  std::unique_ptr<detail::Stream> enc_;
  std::unique_ptr<detail::Stream> dec_;
  std::shared_ptr<const std::vector<std::uint8_t>> key_;  // shared by all copies, never written
  const cipherInfo* info_;
};

// The template for a method and the shared secret. An empty password fails first with
// errEmptyPassword; an empty method means "table"; an unknown one fails with
// "Unsupported encryption method: <method>".
std::pair<std::shared_ptr<Cipher>, Error> NewCipher(std::string_view method, std::string_view password);

}  // namespace zq::streamcipher
