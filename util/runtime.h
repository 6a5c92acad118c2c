#pragma once
// The one place that makes the io_context and the threads that run it.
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

  net::io_context& context() { return ioc_; }
  net::any_io_executor executor() { return ioc_.get_executor(); }
  void Start();
  // Stops the loop and joins the threads; pending work is abandoned.
  void Stop();

 private:
  unsigned threadCount_;
  net::io_context ioc_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace zq
