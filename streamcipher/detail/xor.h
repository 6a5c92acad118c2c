#pragma once
// dst = a ^ b over n bytes; dst may be a or b.
#include <cstdint>
#include <cstring>

namespace zq::streamcipher::detail {

inline void xorBytes(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  using word = std::uint64_t __attribute__((vector_size(16)));
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    word x0, x1, y0, y1;
    std::memcpy(&x0, a + i, 16);
    std::memcpy(&x1, a + i + 16, 16);
    std::memcpy(&y0, b + i, 16);
    std::memcpy(&y1, b + i + 16, 16);
    x0 ^= y0;
    x1 ^= y1;
    std::memcpy(dst + i, &x0, 16);
    std::memcpy(dst + i + 16, &x1, 16);
  }
  for (; i < n; ++i) dst[i] = a[i] ^ b[i];
}

}  // namespace zq::streamcipher::detail
