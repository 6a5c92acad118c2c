#pragma once
// Relay buffers of one size from a shared free list. Get and Put never wait for anything
// but a short lock: an empty list makes a new buffer, a full one drops the buffer.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zq::tessel {

class Allocator {
 public:
  Allocator(std::size_t bufferSize, std::size_t bufferNum);  // NewAllocator

  // A buffer of bufferSize bytes; its contents are whatever its last user left.
  std::vector<std::uint8_t> Get();
  // A buffer of any other length ends the process with "invalid buffer allocator put.".
  void Put(std::vector<std::uint8_t> b);

  std::size_t bufferSize() const { return bufferSize_; }
  std::size_t freeCount() const;

 private:
  const std::size_t bufferSize_;
  const std::size_t bufferNum_;
  mutable std::mutex mu_;
  std::vector<std::vector<std::uint8_t>> freeList_;  // guarded by mu_; at most bufferNum_
};

}  // namespace zq::tessel
