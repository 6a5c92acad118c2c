#pragma once
// One c-ares channel per io_context, driven by that io_context: its sockets are watched
// by the io_context's reactor and its retries by a timer, so a look-up never leaves the
// thread of the connection that asks, and a slow one never holds up another.
#include <ares.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "util/net.h"

namespace zq::detail {

// c-ares 1.18 channels are not safe across threads, and an io_context may be run by
// several: every call into the channel, and every change of the watchers, the timer
// and the counts, happens under mu_. Callbacks from c-ares run under it too, so they
// never call back into the channel.
class AresChannel : public net::execution_context::service {
 public:
  using key_type = AresChannel;
  static inline net::execution_context::id id;

  // The channel of `ioc`, made at its first use.
  static AresChannel& of(net::io_context& ioc) { return net::use_service<AresChannel>(ioc); }

  explicit AresChannel(net::io_context& ioc);
  ~AresChannel() override;

  // Hands the answer to `done` (run under mu_, possibly before this returns, on any
  // thread of the io_context): the c-ares status and the result, which `done` frees.
  // The query counts as waited for until it is answered or Detached by its id.
  using Done = std::function<void(int status, ares_addrinfo* result)>;
  std::uint64_t GetAddrInfo(const std::string& host, int family, Done done);

  // The asker of query `id` gave up: `done` is dropped unrun. Once no query is waited
  // for, those still running are cancelled (c-ares 1.18 cannot cancel just one), which
  // frees them; until then a detached query ends at c-ares' own time-out.
  void Detach(std::uint64_t id);

  // Queries c-ares still runs (answered, timed out or cancelled ones excluded).
  std::size_t Running();

 private:
  struct Watcher;
  struct Query;

  void shutdown() override;
  static void sockState(void* data, ares_socket_t fd, int readable, int writable);
  static void answered(void* arg, int status, int timeouts, ares_addrinfo* result);
  void armWatcher(ares_socket_t fd, bool read);
  void armTimer();
  void onReady(ares_socket_t fd, unsigned generation, bool read, const error_code& ec);

  net::io_context& ioc_;
  std::mutex mu_;
  ares_channel channel_ = nullptr;
  int initStatus_ = ARES_SUCCESS;
  std::map<ares_socket_t, std::unique_ptr<Watcher>> watchers_;
  std::map<std::uint64_t, Query*> queries_;  // running ones; c-ares holds each as its arg
  std::uint64_t nextId_ = 0;
  unsigned generation_ = 0;
  net::steady_timer timer_;
  std::chrono::steady_clock::time_point timerAt_ = std::chrono::steady_clock::time_point::max();
  std::size_t waiting_ = 0;  // running queries whose asker still waits
  bool down_ = false;
};

}  // namespace zq::detail
