#pragma once
// Fixed-size byte buffers shared by every relay of the process. Taking and giving back
// never wait for anything but a short lock: an empty pool makes a new buffer, a full
// one drops the buffer given back.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zq::streamcipher {

class bufferPool {
 public:
  // One read of as much as is ready: big enough that a bulk stream costs a few system
  // calls per ~64 KiB loopback segment, and held only while the source has data.
  static constexpr std::size_t bufferSize = 64 * 1024;
  using Buffer = std::unique_ptr<std::array<std::uint8_t, bufferSize>>;

  explicit bufferPool(std::size_t maxFree);
  Buffer take();
  void give(Buffer buffer);
  std::size_t freeCount() const;

 private:
  mutable std::mutex mu_;
  std::vector<Buffer> free_;  // guarded by mu_
  const std::size_t maxFree_;
};

// The relays' pool: at most 256 free buffers (16 MiB) kept.
bufferPool& pipeBuf();

}  // namespace zq::streamcipher
