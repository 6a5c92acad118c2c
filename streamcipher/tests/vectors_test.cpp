// Keys and cipher streams against vectors.txt, which the openssl tool and an independent
// script produced (make_vectors.sh).
#include <gtest/gtest.h>

#include <set>

#include "streamcipher/cipher.h"
#include "streamcipher/detail/cfb.h"
#include "streamcipher/detail/openssl.h"
#include "streamcipher/table.h"
#include "streamcipher/tests/support.h"

namespace zq::streamcipher {
namespace {

using testing::bytes;
using testing::toHex;
using testing::vectors;

constexpr const char* vectorSecret = "zq-vector-secret";

TEST(CipherVectors, FixtureCoversEveryMethod) {
  std::set<std::string> keyed, streamed;
  for (const auto& k : vectors().keys) keyed.insert(k.method);
  for (const auto& c : vectors().ciphers) streamed.insert(c.method);
  for (const auto& [name, info] : cipherMethod()) {
    if (info.kind == cipherKind::table) continue;  // covered by the table lines
    EXPECT_TRUE(keyed.contains(name) && streamed.contains(name)) << name;
  }
  EXPECT_EQ(vectors().plaintext.size(), 300u);
  EXPECT_EQ(vectors().tables.size(), 3u);
}

TEST(CipherVectors, KeyDerivation) {
  for (const auto& v : vectors().keys) {
    const auto& info = cipherMethod().at(v.method);
    EXPECT_EQ(toHex(evpBytesToKey(v.secret, info.keyLen)), toHex(v.key)) << v.method << " " << v.secret;
    auto [c, err] = NewCipher(v.method, v.secret);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(toHex(c->key()), toHex(v.key)) << v.method;
  }
}

// The daemon's side encrypts from a random IV, so the known-IV encrypter comes from the
// stream layer directly.
std::unique_ptr<detail::Stream> knownIvEncrypter(const testing::cipherVector& v) {
  return detail::newCfbEncrypter(FetchCipher(cipherMethod().at(v.method).streamName), v.key, v.iv);
}

TEST(CipherVectors, EncryptMatchesOpenssl) {
  const bytes& plain = vectors().plaintext;
  for (const auto& v : vectors().ciphers) {
    const auto& info = cipherMethod().at(v.method);
    // Whole, and in pieces that split blocks.
    for (std::size_t piece : {plain.size(), std::size_t(1), std::size_t(5), std::size_t(13), std::size_t(77)}) {
      std::unique_ptr<detail::Stream> owned;
      std::shared_ptr<Cipher> rc4;
      if (info.kind == cipherKind::rc4) {
        rc4 = NewCipher(v.method, vectorSecret).first->Copy();
      } else {
        owned = knownIvEncrypter(v);
        ASSERT_TRUE(owned) << v.method;
      }
      bytes out(plain.size());
      for (std::size_t at = 0; at < plain.size(); at += piece) {
        std::size_t n = std::min(piece, plain.size() - at);
        auto dst = std::span(out).subspan(at, n);
        auto src = std::span(plain).subspan(at, n);
        rc4 ? rc4->encrypt(dst, src) : owned->XORKeyStream(dst, src);
      }
      EXPECT_EQ(toHex(out), toHex(v.ciphertext)) << v.method << " in pieces of " << piece;
    }
  }
}

// Decryption through the Cipher of a connection, split in two at every offset.
TEST(CipherVectors, DecryptMatchesOpensslAtEverySplit) {
  const bytes& plain = vectors().plaintext;
  for (const auto& v : vectors().ciphers) {
    auto [t, err] = NewCipher(v.method, vectorSecret);
    ASSERT_FALSE(err) << err.text();
    for (std::size_t split = 0; split <= v.ciphertext.size(); ++split) {
      auto c = t->Copy();
      if (c->ivLen() > 0) {
        ASSERT_FALSE(c->initDecrypt(v.iv));
      }
      bytes out(v.ciphertext.size());
      c->decrypt(std::span(out).first(split), std::span(v.ciphertext).first(split));
      c->decrypt(std::span(out).subspan(split), std::span(v.ciphertext).subspan(split));
      ASSERT_EQ(toHex(out), toHex(plain)) << v.method << " split at " << split;
    }
  }
}

TEST(CipherVectors, TablesMatchTheReferenceScript) {
  for (const auto& v : vectors().tables) {
    auto [enc, dec] = newTableCipher(v.key);
    EXPECT_EQ(toHex(enc.table()), toHex(v.table)) << "key " << toHex(v.key);
  }
  // The table method's key is MD5 of the secret; its stream is the first table line.
  auto [t, err] = NewCipher("table", vectorSecret);
  ASSERT_FALSE(err);
  const auto& ref = vectors().tables.at(0);
  ASSERT_EQ(toHex(t->key()), toHex(ref.key));
  const bytes& plain = vectors().plaintext;
  bytes out(plain.size());
  t->encrypt(out, plain);
  for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(out[i], ref.table[plain[i]]) << "byte " << i;
}

}  // namespace
}  // namespace zq::streamcipher
