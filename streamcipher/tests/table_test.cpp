/*
 * Checks the table cipher from newTableCipher: for the sampled keys the encrypt mapping permutes
 * all 256 byte values and the decrypt mapping undoes it, a zero key gives the identity, only the
 * first eight key bytes matter, and XORKeyStream works in place and on empty input.
 */
#include "streamcipher/table.h"

#include <gtest/gtest.h>

#include <numeric>

#include "streamcipher/tests/support.h"

namespace zq::streamcipher {
namespace {

using testing::bytes;
using testing::fromHex;
using testing::toHex;

TEST(TableCipher, PermutationAndItsInverse) {
  for (const char* key :
       {"9579a9c42ebfc5867b923c695cf28dae", "ffffffffffffffff0000000000000000", "0100000000000080ffffffffffffffff"}) {
    auto [enc, dec] = newTableCipher(fromHex(key));
    bytes all(256), mapped(256), back(256);
    std::iota(all.begin(), all.end(), 0);
    enc.XORKeyStream(mapped, all);
    dec.XORKeyStream(back, mapped);
    // Sorting the mapped bytes gives back 0..255 only when each value appears exactly once, which
    // makes the mapping a permutation.
    bytes sorted = mapped;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, all) << key << ": not a permutation: " << toHex(mapped);
    EXPECT_EQ(back, all) << key;
    EXPECT_NE(mapped, all) << key;
  }
}

TEST(TableCipher, ZeroKeyIsIdentity) {
  auto [enc, dec] = newTableCipher(bytes(16, 0));
  for (int v = 0; v < 256; ++v) {
    ASSERT_EQ(enc.table()[v], v);
    ASSERT_EQ(dec.table()[v], v);
  }
}

TEST(TableCipher, OnlyTheFirstEightKeyBytesCount) {
  auto [a, _a] = newTableCipher(fromHex("0123456789abcdef0000000000000000"));
  auto [b, _b] = newTableCipher(fromHex("0123456789abcdefffeeddccbbaa9988"));
  // c differs from a only in its eighth byte (index 7), so their tables must differ; b differs
  // from a only after that byte, so theirs must match.
  auto [c, _c] = newTableCipher(fromHex("0123456789abcdee0000000000000000"));
  EXPECT_EQ(toHex(a.table()), toHex(b.table()));
  EXPECT_NE(toHex(a.table()), toHex(c.table())) << "byte 8 must count";
}

TEST(TableCipher, InPlaceAndEmpty) {
  auto [enc, dec] = newTableCipher(fromHex("9579a9c42ebfc5867b923c695cf28dae"));
  bytes buf = testing::toBytes("in place");
  bytes orig = buf;
  enc.XORKeyStream(buf, buf);
  EXPECT_NE(buf, orig);
  dec.XORKeyStream(buf, buf);
  EXPECT_EQ(buf, orig);
  bytes untouched(4, 0xee);
  // An empty source must leave every destination byte unchanged.
  enc.XORKeyStream(untouched, {});
  EXPECT_EQ(untouched, bytes(4, 0xee));
}

}  // namespace
}  // namespace zq::streamcipher
