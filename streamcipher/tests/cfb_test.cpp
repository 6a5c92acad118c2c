// The bulk CFB decryption against OpenSSL's own serial CFB decryption, for every block
// method, at every split and in place.
#include "streamcipher/detail/cfb.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "streamcipher/cipher.h"
#include "streamcipher/detail/openssl.h"
#include "streamcipher/tests/support.h"

namespace zq::streamcipher {
namespace {

using testing::bytes;
using testing::toHex;

// One method's test material: a random key and IV sized from its cipherInfo, random ciphertext,
// and the plaintext that OpenSSL's own CFB cipher made from them. The bulk decrypter must
// reproduce that plaintext. info refers into the table returned by cipherMethod(), so a fixture
// must not outlive that table.
struct fixture {
  std::string method;
  const cipherInfo& info;
  bytes key, iv, ciphertext, plaintext;  // plaintext from OpenSSL's CFB decryption
};

fixture makeFixture(const std::string& method, std::size_t size) {
  const cipherInfo& info = cipherMethod().at(method);
  // Seeding with size plus key length makes the bytes repeatable, so a failure can be run again.
  // Methods with the same key length get the same bytes at the same size; for example, a 200-byte
  // run of aes-128-cfb seeds with 216.
  std::mt19937 rng(size + info.keyLen);
  auto randomBytes = [&](std::size_t n) {
    bytes b(n);
    for (auto& x : b) x = std::uint8_t(rng());
    return b;
  };
  // The ciphertext is random rather than encrypted text, because CFB decryption is defined for any
  // input. The plaintext starts as zeros of the same size for OpenSSL to fill.
  fixture f{
      method,     info, randomBytes(std::size_t(info.keyLen)), randomBytes(std::size_t(info.ivLen)), randomBytes(size),
      bytes(size)};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int outl = 0;
  // The expected result comes from streamName, OpenSSL's CFB cipher, while the code under test
  // builds CFB from blockName, the raw block cipher. EXPECT is used here because gtest's ASSERT
  // can only be used in functions returning void.
  EXPECT_EQ(EVP_DecryptInit_ex2(ctx, FetchCipher(info.streamName), f.key.data(), f.iv.data(), nullptr), 1);
  EXPECT_EQ(EVP_DecryptUpdate(ctx, f.plaintext.data(), &outl, f.ciphertext.data(), int(size)), 1);
  // CFB gives one output byte per input byte, so a shorter outl would mean OpenSSL held bytes
  // back.
  EXPECT_EQ(std::size_t(outl), size);
  EVP_CIPHER_CTX_free(ctx);
  return f;
}

std::unique_ptr<detail::Stream> decrypter(const fixture& f) {
  // A fresh decrypter is needed for each run, because a decrypter carries its stream state from
  // call to call; that state is what the split tests check.
  return detail::newCfbDecrypter(FetchCipher(f.info.blockName), f.key, f.iv);
}

class CfbDecrypt : public ::testing::TestWithParam<std::string> {};

TEST_P(CfbDecrypt, TwoPiecesAtEveryOffset) {
  fixture f = makeFixture(GetParam(), 200);
  for (bool inPlace : {false, true}) {
    // split runs from 0 to size inclusive, so an empty first piece and an empty second piece are
    // both fed. Over 200 bytes this reaches every offset inside a cipher block.
    for (std::size_t split = 0; split <= f.ciphertext.size(); ++split) {
      auto d = decrypter(f);
      ASSERT_TRUE(d);
      // In place, out starts as a copy of the ciphertext and in refers to out, so each call reads
      // and writes the same bytes.
      bytes out = inPlace ? f.ciphertext : bytes(f.ciphertext.size());
      const bytes& in = inPlace ? out : f.ciphertext;
      d->XORKeyStream(std::span(out).first(split), std::span(in).first(split));
      d->XORKeyStream(std::span(out).subspan(split), std::span(in).subspan(split));
      ASSERT_EQ(toHex(out), toHex(f.plaintext)) << (inPlace ? "in place" : "disjoint") << ", split at " << split;
    }
  }
}

// Random pieces, empty ones included, over a run long enough to cross the in-place
// path's scratch chunks.
TEST_P(CfbDecrypt, RandomPieces) {
  fixture f = makeFixture(GetParam(), 20000);
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    bool inPlace = round % 2 == 1;
    std::size_t maxPiece = round < 10 ? 40 : 9000;
    auto d = decrypter(f);
    bytes out = inPlace ? f.ciphertext : bytes(f.ciphertext.size());
    const bytes& in = inPlace ? out : f.ciphertext;
    for (std::size_t at = 0; at < in.size();) {
      // The modulo lets a piece be 0, which leaves at where it is until a later draw. The min
      // trims the last piece to what remains.
      std::size_t n = std::min(std::size_t(rng() % (maxPiece + 1)), in.size() - at);
      d->XORKeyStream(std::span(out).subspan(at, n), std::span(in).subspan(at, n));
      at += n;
    }
    ASSERT_EQ(toHex(out), toHex(f.plaintext)) << "round " << round;
  }
}

// The name generator turns hyphens into underscores because gtest test names allow only letters,
// digits and underscores; for example, aes-128-cfb becomes aes_128_cfb.
INSTANTIATE_TEST_SUITE_P(BlockMethods, CfbDecrypt,
                         ::testing::Values("aes-128-cfb", "aes-192-cfb", "aes-256-cfb", "bf-cfb", "cast5-cfb",
                                           "des-cfb"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace zq::streamcipher
