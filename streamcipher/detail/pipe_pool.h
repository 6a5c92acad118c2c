#pragma once
// Kernel pipes for splice relays, kept per thread so that a connection pays no pipe
// creation and no lock. Only empty pipes come back; one that still holds bytes is closed.
// A thread keeps no more free pipes than it has relays running, and none once its last
// relay has ended, so the daemon's descriptors go back to where they were.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace zq::streamcipher::detail {

struct kernelPipe {
  int r = -1;
  int w = -1;
  std::size_t size = 0;  // capacity in bytes: the most one splice moves into it
};

class pipePool {
 public:
  static constexpr std::size_t maxFree = 64;
  static constexpr std::size_t wantSize = 256 * 1024;

  // The calling thread's pool.
  static pipePool& local();

  // None when the system has no pipe to give (out of descriptors).
  std::optional<kernelPipe> take();
  // p must be empty.
  void give(kernelPipe p);
  // A relay on this thread starts or ends; the last one to end closes the free pipes.
  void enter() { ++relays_; }
  void leave();
  static void drop(kernelPipe p);
  std::size_t freeCount() const { return free_.size(); }

  pipePool() = default;
  pipePool(const pipePool&) = delete;
  pipePool& operator=(const pipePool&) = delete;
  ~pipePool();

 private:
  std::vector<kernelPipe> free_;
  long relays_ = 0;
};

// Counts one relay on the calling thread's pool for as long as it lives.
class pipePoolMember {
 public:
  pipePoolMember() { pipePool::local().enter(); }
  ~pipePoolMember() { pipePool::local().leave(); }
  pipePoolMember(const pipePoolMember&) = delete;
  pipePoolMember& operator=(const pipePoolMember&) = delete;
};

// The system call, replaceable so that tests can make the kernel refuse it.
using spliceFunction = ssize_t (*)(int fdIn, loff_t* offIn, int fdOut, loff_t* offOut, std::size_t len,
                                   unsigned flags);
extern spliceFunction spliceCall;

}  // namespace zq::streamcipher::detail
