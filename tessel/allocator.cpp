/*
 * Get reuses the buffer most recently put back, or makes a new zero-filled one after releasing the
 * lock; Put keeps a buffer only while fewer than bufferNum are stored, and drops it otherwise.
 */
#include "tessel/allocator.h"

#include "util/log.h"

namespace zq::tessel {

Allocator::Allocator(std::size_t bufferSize, std::size_t bufferNum) : bufferSize_(bufferSize), bufferNum_(bufferNum) {
  freeList_.reserve(bufferNum);
}

std::vector<std::uint8_t> Allocator::Get() {
  {
    std::lock_guard lock(mu_);
    if (!freeList_.empty()) {
      std::vector<std::uint8_t> b = std::move(freeList_.back());
      freeList_.pop_back();
      return b;
    }
  }
  return std::vector<std::uint8_t>(bufferSize_);
}

void Allocator::Put(std::vector<std::uint8_t> b) {
  // The size check runs before locking; a wrong length ends the process.
  if (b.size() != bufferSize_) Fatalf("invalid buffer allocator put.");
  std::lock_guard lock(mu_);
  if (freeList_.size() < bufferNum_) freeList_.push_back(std::move(b));
}

std::size_t Allocator::freeCount() const {
  std::lock_guard lock(mu_);
  return freeList_.size();
}

}  // namespace zq::tessel
