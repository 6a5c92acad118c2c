/*
 * Hands out 64 KiB buffers from a free list guarded by a mutex. It makes a new buffer when the
 * list is empty and drops returned buffers once maxFree are kept.
 */
#include "streamcipher/buffer_pool.h"

namespace zq::streamcipher {

bufferPool::bufferPool(std::size_t maxFree) : maxFree_(maxFree) {}

bufferPool::Buffer bufferPool::take() {
  {
    std::lock_guard lock(mu_);
    if (!free_.empty()) {
      Buffer b = std::move(free_.back());
      free_.pop_back();
      return b;
    }
  }
  // Allocates outside the lock and leaves the bytes uninitialized.
  return std::make_unique_for_overwrite<std::array<std::uint8_t, bufferSize>>();
}

void bufferPool::give(Buffer buffer) {
  if (!buffer) return;
  std::lock_guard lock(mu_);
  if (free_.size() < maxFree_) free_.push_back(std::move(buffer));
}

std::size_t bufferPool::freeCount() const {
  std::lock_guard lock(mu_);
  return free_.size();
}

bufferPool& pipeBuf() {
  static bufferPool pool(256);
  return pool;
}

}  // namespace zq::streamcipher
