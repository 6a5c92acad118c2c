/*
 * Builds one io_context per worker thread and tags each one with a RuntimeLink service that points
 * back to its Runtime. connectionExecutor finds that tag on a listener's context and hands
 * accepted connections to the contexts round robin.
 */
#include "util/runtime.h"

#include <algorithm>

#include "util/log.h"

namespace zq {

namespace {
// Ties an io_context to the Runtime that owns it.
class RuntimeLink : public net::execution_context::service {
 public:
  static inline net::execution_context::id id;
  explicit RuntimeLink(net::execution_context& ctx) : service(ctx) {}
  void shutdown() override {}
  Runtime* runtime = nullptr;
};
}  // namespace

Runtime::Runtime(unsigned threads) {
  // hardware_concurrency may report 0, so at least two contexts are made.
  unsigned n = threads ? threads : std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i) {
    // The concurrency hint 1 tells asio that only one thread runs this context.
    auto& ctx = *contexts_.emplace_back(std::make_unique<net::io_context>(1));
    net::use_service<RuntimeLink>(ctx).runtime = this;
    // The work guards keep run() from returning while the context is idle; Stop drops them first.
    work_.push_back(net::make_work_guard(ctx));
  }
}

Runtime::~Runtime() { Stop(); }

// next_ is atomic, so concurrent callers get distinct counts: with 3 contexts, counts 0,1,2,3 map
// to contexts 0,1,2,0.
net::io_context& Runtime::nextContext() { return *contexts_[next_++ % contexts_.size()]; }

void Runtime::Start() {
  for (auto& ctx : contexts_) {
    threads_.emplace_back([&ioc = *ctx] {
      for (;;) {
        try {
          // A normal return ends the thread; after an exception run() is entered again, so the
          // context keeps serving.
          ioc.run();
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
  // Stop also runs from the destructor; on a second call there are no guards or threads left to
  // act on.
  work_.clear();
  for (auto& ctx : contexts_) ctx->stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

net::any_io_executor connectionExecutor(const net::any_io_executor& listener) {
  auto& ctx = static_cast<net::io_context&>(net::query(listener, net::execution::context));
  // has_service guards use_service, which would otherwise add a link whose runtime is null.
  if (net::has_service<RuntimeLink>(ctx)) return net::use_service<RuntimeLink>(ctx).runtime->nextContext().get_executor();
  return net::make_strand(ctx);
}

}  // namespace zq
