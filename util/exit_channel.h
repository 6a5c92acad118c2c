#pragma once
// A channel that carries no values: closing it is the signal, and every waiter sees it.
// Close may be called from any thread; waiters run on the channel's strand.
#include <atomic>
#include <chrono>
#include <list>

#include "util/net.h"

namespace zq {

class ExitChannel {
 public:
  explicit ExitChannel(net::any_io_executor ex) : strand_(net::make_strand(ex)) {}

  void Close();
  bool IsClosed() const { return closed_.load(); }

  // Waits until `deadline` passes or the channel closes; true when it closed.
  // The calling coroutine must run on strand().
  awaitable<bool> WaitUntil(std::chrono::steady_clock::time_point deadline);

  net::strand<net::any_io_executor>& strand() { return strand_; }

 private:
  net::strand<net::any_io_executor> strand_;
  std::atomic<bool> closed_{false};
  std::list<net::steady_timer*> waiters_;  // guarded by the strand
};

}  // namespace zq
