#include "streamcipher/detail/pipe_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace zq::streamcipher::detail {

spliceFunction spliceCall = ::splice;

namespace {

// splice cannot pass MSG_NOSIGNAL: a splice into a socket whose peer has gone raises
// SIGPIPE, which would end the process. Every other write of the daemon asks for no
// signal, so ignoring it loses nothing; a handler the program set is left alone.
void ignoreBrokenPipeSignal() {
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

pipePool& pipePool::local() {
  static const bool signalIgnored = (ignoreBrokenPipeSignal(), true);
  (void)signalIgnored;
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
  if (free_.size() < maxFree && long(free_.size()) < relays_) {
    free_.push_back(p);
    return;
  }
  drop(p);
}

void pipePool::drop(kernelPipe p) {
  ::close(p.r);
  ::close(p.w);
}

void pipePool::leave() {
  if (--relays_ > 0) return;
  for (const kernelPipe& p : free_) drop(p);
  free_.clear();
}

pipePool::~pipePool() {
  for (const kernelPipe& p : free_) drop(p);
}

}  // namespace zq::streamcipher::detail
