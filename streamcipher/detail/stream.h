#pragma once
// A key-stream transform: each call continues the stream where the last one stopped.
#include <cstdint>
#include <span>

namespace zq::streamcipher::detail {

class Stream {
 public:
  virtual ~Stream() = default;
  // Writes src.size() bytes to the start of dst (dst.size() >= src.size()). dst and src
  // are either the same bytes or do not overlap.
  virtual void XORKeyStream(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) = 0;
};

}  // namespace zq::streamcipher::detail
