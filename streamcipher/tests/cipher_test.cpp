/*
 * Unit tests of NewCipher and the Cipher objects it returns: argument errors, the empty method
 * name standing for table, how Copy treats each kind of template, and round trips of every
 * registered method. Each test builds a template with NewCipher and takes per-connection copies
 * with Copy. For methods with an IV, a copy is started with initEncrypt or initDecrypt before it
 * encrypts or decrypts.
 */
#include "streamcipher/cipher.h"

#include <gtest/gtest.h>

#include <numeric>

#include "streamcipher/tests/support.h"

namespace zq::streamcipher {
namespace {

using testing::bytes;
using testing::toHex;

// With EXPECT, a failed NewCipher still returns, giving null. Callers that dereference the result
// check it first.
std::shared_ptr<Cipher> newTemplate(const std::string& method, const std::string& secret = "s3cret") {
  auto [c, err] = NewCipher(method, secret);
  EXPECT_FALSE(err) << method << ": " << err.text();
  return c;
}

std::vector<std::string> allMethods() {
  std::vector<std::string> names;
  for (const auto& [name, info] : cipherMethod()) names.push_back(name);
  return names;
}

// Feeds data through f in pieces of the given sizes, cycling through them.
template <class F>
bytes inPieces(const bytes& data, std::vector<std::size_t> sizes, F f) {
  bytes out(data.size());
  // k walks the size list in a cycle, and a 0 entry gives an empty call. For example, sizes {1, 7}
  // over 10 bytes give pieces of 1, 7, 1 and 1.
  for (std::size_t k = 0, at = 0; at < data.size(); ++k) {
    std::size_t n = std::min(sizes[k % sizes.size()], data.size() - at);
    f(std::span(out).subspan(at, n), std::span(data).subspan(at, n));
    at += n;
  }
  return out;
}

TEST(NewCipher, Errors) {
  struct {
    std::string method, password, text;
  } cases[] = {
      {"aes-256-cfb", "", "empty key"},
      {"no-such-method", "", "empty key"},  // the password is checked before the method
      {"", "", "empty key"},
      {"AES-256-CFB", "pw", "Unsupported encryption method: AES-256-CFB"},
      {"rc5", "pw", "Unsupported encryption method: rc5"},
  };
  for (const auto& c : cases) {
    auto [cipher, err] = NewCipher(c.method, c.password);
    EXPECT_EQ(cipher, nullptr) << c.method;
    EXPECT_EQ(err.text(), c.text) << "method " << c.method << " password '" << c.password << "'";
  }
  // rc4 is a valid method, so this checks that an empty password is refused before the method is
  // looked up, and that the error code matches errEmptyPassword.
  EXPECT_EQ(NewCipher("rc4", "").second, errEmptyPassword.code());
}

TEST(NewCipher, EmptyMethodIsTable) {
  auto empty = newTemplate("");
  auto table = newTemplate("table");
  ASSERT_TRUE(empty && table);
  EXPECT_EQ(empty->info().kind, cipherKind::table);
  bytes all(256), a(256), b(256);
  std::iota(all.begin(), all.end(), 0);
  // Encrypting all 256 byte values gives out the whole table, so equal outputs mean equal
  // permutations.
  empty->encrypt(a, all);
  table->encrypt(b, all);
  EXPECT_EQ(toHex(a), toHex(b));
}

TEST(CipherCopy, TableIsTheTemplate) {
  auto t = newTemplate("table");
  // Copying a table cipher returns the template itself: the table keeps no state, so every
  // connection can share it.
  EXPECT_EQ(t->Copy().get(), t.get());
}

TEST(CipherCopy, BlockCopiesShareKeyAndDrawTheirOwnIV) {
  auto t = newTemplate("aes-256-cfb");
  auto a = t->Copy(), b = t->Copy();
  ASSERT_NE(a.get(), t.get());
  EXPECT_FALSE(a->encReady() || a->decReady());
  // Equal data pointers show the copy shares the template's key bytes instead of holding its own.
  EXPECT_EQ(a->key().data(), t->key().data());
  bytes ivA(16), ivB(16);
  ASSERT_FALSE(a->initEncrypt(ivA));
  ASSERT_FALSE(b->initEncrypt(ivB));
  // initEncrypt writes the IV it draws into the buffer. Both buffers start as zeros, so different
  // results show each copy drew its own IV.
  EXPECT_NE(ivA, ivB);
  EXPECT_TRUE(a->encReady());
  EXPECT_FALSE(a->decReady()) << "the read side starts only with the line's IV";
  EXPECT_FALSE(t->encReady()) << "the template is never changed";
}

TEST(CipherCopy, Rc4CopiesStartAtTheInitialState) {
  auto t = newTemplate("rc4");
  auto first = t->Copy();
  bytes zeros(100, 0), s1(100), s2(100), s3(100), d(100);
  first->encrypt(s1, zeros);
  first->encrypt(s2, zeros);  // advances only the first copy
  auto second = t->Copy();
  second->encrypt(s3, zeros);
  // The same copy decrypting gives s1 again, so its decrypt side has its own state, which starts
  // at the template's initial state.
  second->decrypt(d, zeros);
  EXPECT_EQ(toHex(s1), toHex(s3)) << "a later copy must not see an earlier copy's use";
  EXPECT_EQ(toHex(s1), toHex(d)) << "enc and dec start from the same state";
  EXPECT_NE(toHex(s1), toHex(s2));
}

// Encrypted in one split, decrypted in another, across block boundaries.
TEST(CipherRoundTrip, EveryMethodAnySplit) {
  bytes data(1000);
  // Since 131 is odd, i*131+7 takes every byte value once in each run of 256 bytes.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 131 + 7);
  for (const auto& method : allMethods()) {
    auto t = newTemplate(method);
    ASSERT_TRUE(t) << method;
    auto sender = t->Copy(), receiver = t->Copy();
    // initEncrypt fills iv, and the receiver is started with those same bytes, as a peer would
    // read them off the wire. Methods with ivLen 0 skip this step.
    if (t->ivLen() > 0) {
      bytes iv(t->ivLen());
      ASSERT_FALSE(sender->initEncrypt(iv)) << method;
      ASSERT_FALSE(receiver->initDecrypt(iv)) << method;
    }
    bytes ct = inPieces(data, {1, 7, 16, 5, 33, 0, 64, 3}, [&](auto dst, auto src) { sender->encrypt(dst, src); });
    // Ciphertext equal to the data would mean the method passed bytes through unchanged.
    EXPECT_NE(ct, data) << method;
    bytes back = inPieces(ct, {9, 2, 40, 8, 17}, [&](auto dst, auto src) { receiver->decrypt(dst, src); });
    EXPECT_EQ(toHex(back), toHex(data)) << method;
  }
}

}  // namespace
}  // namespace zq::streamcipher
