#include "streamcipher/detail/pipe_pool.h"

#include <fcntl.h>
#include <unistd.h>

namespace zq::streamcipher::detail {

spliceFunction spliceCall = ::splice;

pipePool& pipePool::local() {
  thread_local pipePool pool;
  return pool;
}

std::optional<kernelPipe> pipePool::take() {
  if (!free_.empty()) {
    kernelPipe p = free_.back();
    free_.pop_back();
    return p;
  }
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return std::nullopt;
  // A bigger pipe moves more per splice; where the system says no, the default will do.
  int size = ::fcntl(fds[1], F_SETPIPE_SZ, int(wantSize));
  if (size < 0) size = ::fcntl(fds[1], F_GETPIPE_SZ);
  if (size <= 0) size = 4096;
  return kernelPipe{fds[0], fds[1], std::size_t(size)};
}

void pipePool::give(kernelPipe p) {
  if (free_.size() < maxFree) {
    free_.push_back(p);
    return;
  }
  drop(p);
}

void pipePool::drop(kernelPipe p) {
  ::close(p.r);
  ::close(p.w);
}

pipePool::~pipePool() {
  for (const kernelPipe& p : free_) drop(p);
}

}  // namespace zq::streamcipher::detail
