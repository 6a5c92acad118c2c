#pragma once
// The "table" method: every byte is replaced through a fixed 256-entry permutation
// derived from the key. The lines build the same two tables, so the derivation is fixed
// to the bit.
#include <array>
#include <cstdint>
#include <span>
#include <utility>

namespace zq::streamcipher {

class tableCipher {
 public:
  explicit tableCipher(const std::array<std::uint8_t, 256>& table) : table_(table) {}
  // dst[k] = table[src[k]]; keeps no state, so one table serves every connection at once.
  // dst may be src.
  void XORKeyStream(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) const;
  const std::array<std::uint8_t, 256>& table() const { return table_; }

 private:
  std::array<std::uint8_t, 256> table_;
};

// The encryption table and its inverse. Only the first 8 bytes of s are read.
std::pair<tableCipher, tableCipher> newTableCipher(std::span<const std::uint8_t> s);

}  // namespace zq::streamcipher
