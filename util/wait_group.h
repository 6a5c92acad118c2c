#pragma once
// A counter of running tasks with a wait for zero; Wrap starts a counted coroutine.
#include <condition_variable>
#include <exception>
#include <mutex>

#include "util/log.h"
#include "util/net.h"

namespace zq {

class WaitGroupWrapper {
 public:
  void Add(int n = 1) {
    std::lock_guard lock(mu_);
    count_ += n;
  }
  void Done() {
    std::lock_guard lock(mu_);
    if (--count_ == 0) cv_.notify_all();
  }
  // Blocks the calling thread, which must not be one of the runtime's.
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return count_ == 0; });
  }

  // The count is raised before the task starts, so a Wait that follows always sees it.
  template <class Executor>
  void Wrap(Executor ex, awaitable<void> task) {
    Add();
    net::co_spawn(ex, std::move(task), [this](std::exception_ptr e) {
      if (e) {
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          Logf("task ended by an unexpected exception - %s", ex.what());
        }
      }
      Done();
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace zq
