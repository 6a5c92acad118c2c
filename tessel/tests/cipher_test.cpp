// The tunnel key and both methods' streams against vectors that the openssl tool made
// (make_vectors.sh, with its default secret and plaintext).
#include "tessel/cipher.h"

#include <gtest/gtest.h>

#include "tessel/errors.h"
#include "tessel/tests/support.h"

namespace zq::tessel {
namespace {

using testing::bytes;
using testing::fromHex;

constexpr const char* secret = "0123456789abcdef0123456789abcdef";
constexpr std::string_view plaintext = "CONNECT loop.test:443 HTTP/1.1\r\nHost: loop.test:443\r\n\r\n";

TEST(TunnelKey, MatchesDigestsOfTheRepeatedSecret) {
  // Block two is MD5(secret secret), not MD5 of the first digest; byte 15 of each block is zero.
  EXPECT_EQ(secretToKey(secret, 16), fromHex("8516ac99dc60603295de7bdb6a153500"));
  auto key = secretToKey(secret, 32);
  EXPECT_EQ(key, fromHex("8516ac99dc60603295de7bdb6a153500fe3a1ff59f3b89b2ad3d33f089848700"));
  EXPECT_EQ(key[15], 0);
  EXPECT_EQ(key[31], 0);
  // A size that is not a whole number of blocks leaves the rest zero.
  auto odd = secretToKey(secret, 20);
  EXPECT_EQ(std::vector<std::uint8_t>(odd.begin(), odd.begin() + 16), secretToKey(secret, 16));
  EXPECT_EQ(std::vector<std::uint8_t>(odd.begin() + 16, odd.end()), std::vector<std::uint8_t>(4, 0));
}

struct StreamVector {
  const char* method;
  const char* ciphertext;  // of `plaintext`; aes-256-cfb with the IV = key bytes 0 to 15
};

void PrintTo(const StreamVector& v, std::ostream* os) { *os << v.method; }

class TunnelStream : public ::testing::TestWithParam<StreamVector> {};

TEST_P(TunnelStream, EncryptsAsOpensslAndDecryptsFromAFreshCipher) {
  auto expected = fromHex(GetParam().ciphertext);
  auto enc = NewCipher(GetParam().method, secret).first;
  auto buf = bytes(plaintext);
  enc->encrypt(buf, buf);  // in place
  EXPECT_EQ(buf, expected);

  auto dec = NewCipher(GetParam().method, secret).first;
  dec->decrypt(buf, buf);
  EXPECT_EQ(testing::text(buf), plaintext);
}

TEST_P(TunnelStream, StateRunsOnAcrossUnevenCalls) {
  auto expected = fromHex(GetParam().ciphertext);
  for (std::size_t first : {1, 15, 16, 17, 31}) {
    auto enc = NewCipher(GetParam().method, secret).first;
    auto dec = NewCipher(GetParam().method, secret).first;
    auto plain = bytes(plaintext);
    std::vector<std::uint8_t> out(plain.size());
    std::span<const std::uint8_t> in(plain);
    enc->encrypt(std::span(out).first(first), in.first(first));
    enc->encrypt(std::span(out).subspan(first), in.subspan(first));
    EXPECT_EQ(out, expected) << "split at " << first;
    // The decrypting side splits elsewhere: its stream is its own.
    dec->decrypt(std::span(out).first(3), std::span(out).first(3));
    dec->decrypt(std::span(out).subspan(3), std::span(out).subspan(3));
    EXPECT_EQ(out, plain) << "split at " << first;
  }
}

TEST_P(TunnelStream, LongStreamsDecryptInAnySplitInPlaceOrNot) {
  // Past the decrypter's chunk size, with pieces that start and end inside blocks.
  std::vector<std::uint8_t> plain(20000);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = std::uint8_t(i * 131 + 7);
  auto wire = plain;
  NewCipher(GetParam().method, secret).first->encrypt(wire, wire);
  for (bool inPlace : {true, false}) {
    auto dec = NewCipher(GetParam().method, secret).first;
    std::vector<std::uint8_t> in = wire, out(wire.size());
    std::size_t at = 0;
    for (std::size_t piece : {1, 15, 16, 17, 4095, 4097, 8192, 33}) {
      auto src = std::span(in).subspan(at, piece);
      dec->decrypt(inPlace ? std::span(in).subspan(at, piece) : std::span(out).subspan(at, piece), src);
      at += piece;
    }
    auto rest = std::span(in).subspan(at);
    dec->decrypt(inPlace ? rest : std::span(out).subspan(at), rest);
    EXPECT_EQ(inPlace ? in : out, plain) << (inPlace ? "in place" : "apart");
  }
}

TEST_P(TunnelStream, EncAndDecAreSeparateStreams) {
  // Both start from the key's first state: encrypting does not move dec on.
  auto c = NewCipher(GetParam().method, secret).first;
  auto buf = bytes(plaintext);
  c->encrypt(buf, buf);
  c->decrypt(buf, buf);
  EXPECT_EQ(testing::text(buf), plaintext);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, TunnelStream,
    ::testing::Values(StreamVector{"rc4",
                                   "a929602d0c11e50879bb5a0ceaa4ea1a19cfdb508637ebc4f510d29f4834b210015f7ebb3d9d0a1e"
                                   "35d709193d6a742b98914cdcfc52cf"},
                      StreamVector{"aes-256-cfb",
                                   "52bf377fc269e9254d1c69d855085250294a91db0cc0c108d4a81abf7c6c1b6fb0d176"
                                   "6205a0145046d49b4db11cee65eed7cc4ccdf5a7"}),
    [](const auto& info) { return std::string(info.param.method) == "rc4" ? "rc4" : "aes256cfb"; });

TEST(TunnelMethods, OnlyTheTwoExactNames) {
  EXPECT_EQ(cipherMap().size(), 2u);
  EXPECT_TRUE(cipherMap().contains("rc4"));
  EXPECT_TRUE(cipherMap().contains("aes-256-cfb"));
}

TEST(TunnelMethods, AnyOtherNameIsAnErrorValue) {
  // Names that the stream-cipher transport takes, another case, and nothing.
  for (const char* method : {"aes-128-cfb", "table", "RC4", "AES-256-CFB", ""}) {
    auto [cipher, err] = NewCipher(method, secret);
    EXPECT_EQ(cipher, nullptr) << method;
    EXPECT_EQ(err, make_error_code(errc::unsupportedMethod)) << method;
    EXPECT_EQ(err.text(), std::string("unsupported crypto method ") + method);
  }
}

}  // namespace
}  // namespace zq::tessel
