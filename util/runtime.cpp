#include "util/runtime.h"

#include <algorithm>

#include "util/log.h"

namespace zq {

Runtime::Runtime(unsigned threads)
    : threadCount_(threads ? threads : std::max(2u, std::thread::hardware_concurrency())),
      ioc_(int(threadCount_)),
      work_(net::make_work_guard(ioc_)) {}

Runtime::~Runtime() { Stop(); }

void Runtime::Start() {
  for (unsigned i = 0; i < threadCount_; ++i) {
    threads_.emplace_back([this] {
      for (;;) {
        try {
          ioc_.run();
          return;
        } catch (const std::exception& e) {
          // Tasks log their own failures; this only catches what escaped a handler.
          Logf("runtime: unexpected exception - %s", e.what());
        }
      }
    });
  }
}

void Runtime::Stop() {
  work_.reset();
  ioc_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace zq
