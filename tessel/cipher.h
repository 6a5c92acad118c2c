#pragma once
// The tunnel's cipher: the key made from the shared secret, the two methods "rc4" and
// "aes-256-cfb", and the pair of streams of one tunnel connection. Keys and streams are a
// wire format shared with the lines' tunnel endpoints.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace zq::tessel {

namespace detail {
class stream;
}

// The streams of one tunnel connection: enc for every byte written towards the line, dec
// for every byte read from it. Two separate objects, so the writing and the reading task
// need no lock. Never reset: a Cipher serves one connection.
class Cipher {
 public:
  Cipher(std::unique_ptr<detail::stream> enc, std::unique_ptr<detail::stream> dec);
  ~Cipher();
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  // dst.size() >= src.size(); dst is src itself or does not overlap it.
  void encrypt(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src);
  void decrypt(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src);

 private:
  std::unique_ptr<detail::stream> enc_;
  std::unique_ptr<detail::stream> dec_;
};

// MD5 fed the whole secret once per 16-byte block, never reset; each block takes the
// first 15 bytes of the digest so far and keeps its 16th byte zero.
std::vector<std::uint8_t> secretToKey(std::string_view secret, std::size_t size);

using chiperCreator = std::function<std::pair<std::unique_ptr<Cipher>, Error>(std::string_view secret)>;

// "rc4": a 16-byte key, both streams from the key's first keystream byte.
std::pair<std::unique_ptr<Cipher>, Error> newRC4Cipher(std::string_view secret);
// "aes-256-cfb": a 32-byte key; the IV is the key's first 16 bytes and never sent.
std::pair<std::unique_ptr<Cipher>, Error> newAES256CFBCipher(std::string_view secret);

// Exactly the two methods, by exact name; built at first use (thread-safe), never written.
const std::map<std::string, chiperCreator, std::less<>>& cipherMap();

// A fresh Cipher for one connection, or for a method that is not one of the two the error
// "unsupported crypto method <method>": the setting is shared with the stream cipher,
// which takes more names, so the caller fails only its own request. A constructor
// failure (OpenSSL lacking the primitive) logs its text and ends the process with status 1.
std::pair<std::unique_ptr<Cipher>, Error> NewCipher(std::string_view cryptoMethod, std::string_view secret);

}  // namespace zq::tessel
