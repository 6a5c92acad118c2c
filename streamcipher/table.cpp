#include "streamcipher/table.h"

#include <algorithm>
#include <cassert>
#include <numeric>

namespace zq::streamcipher {

void tableCipher::XORKeyStream(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) const {
  assert(dst.size() >= src.size());
  for (std::size_t k = 0; k < src.size(); ++k) dst[k] = table_[src[k]];
}

std::pair<tableCipher, tableCipher> newTableCipher(std::span<const std::uint8_t> s) {
  assert(s.size() >= 8);
  std::uint64_t a = 0;
  for (int k = 0; k < 8; ++k) a |= std::uint64_t(s[k]) << (8 * k);

  std::array<std::uint8_t, 256> table;
  std::iota(table.begin(), table.end(), 0);
  std::array<std::uint64_t, 256> rem;
  // 1023 passes, each a stable ascending sort by a mod (v + i): ties keep the order of
  // the pass before, which is what makes the lines' tables and ours agree.
  for (std::uint64_t i = 1; i < 1024; ++i) {
    for (std::uint64_t v = 0; v < 256; ++v) rem[v] = a % (v + i);
    std::stable_sort(table.begin(), table.end(), [&](std::uint8_t x, std::uint8_t y) { return rem[x] < rem[y]; });
  }

  std::array<std::uint8_t, 256> inverse;
  for (int k = 0; k < 256; ++k) inverse[table[k]] = std::uint8_t(k);
  return {tableCipher(table), tableCipher(inverse)};
}

}  // namespace zq::streamcipher
