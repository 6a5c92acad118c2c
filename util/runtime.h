#pragma once
// The one place that makes the io_contexts and the threads that run them: one
// io_context per thread, and every accepted connection pinned to one of them, so a
// connection's two relay directions never hop between threads (each io_context is an
// implicit strand) while all cores take connections.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "util/net.h"

namespace zq {

class Runtime {
 public:
  // threads == 0 means one per core.
  explicit Runtime(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The first io_context: listeners, timers and the daemon's own tasks.
  net::io_context& context() { return *contexts_.front(); }
  net::any_io_executor executor() { return context().get_executor(); }
  // The io_context for the next connection, round robin.
  net::io_context& nextContext();

  void Start();
  // Stops the loops and joins the threads; pending work is abandoned.
  void Stop();

 private:
  std::vector<std::unique_ptr<net::io_context>> contexts_;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::atomic<unsigned> next_{0};
};

// Where a connection accepted on `listener` should live: the next io_context of the
// Runtime that made the listener's io_context, or a strand of that io_context when no
// Runtime made it.
net::any_io_executor connectionExecutor(const net::any_io_executor& listener);

}  // namespace zq
