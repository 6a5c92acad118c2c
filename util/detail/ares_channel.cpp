#include "util/detail/ares_channel.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "util/detail/resolv_timing.h"
#include "util/log.h"

namespace zq::detail {

struct AresChannel::Watcher {
  Watcher(net::io_context& ioc, unsigned generation) : descriptor(ioc), generation(generation) {}
  net::posix::stream_descriptor descriptor;  // borrows c-ares' socket: released, never closed
  unsigned generation;                       // tells a reused descriptor number from this one
  bool wantRead = false, wantWrite = false;
  bool readArmed = false, writeArmed = false;
};

struct AresChannel::Query {
  AresChannel* channel;
  std::uint64_t id;
  Done done;
  bool detached = false;
};

namespace {
std::once_flag libraryInit;
}  // namespace

AresChannel::AresChannel(net::io_context& ioc) : service(ioc), ioc_(ioc), timer_(ioc) {
  std::call_once(libraryInit, [] { ares_library_init(ARES_LIB_INIT_ALL); });
  // c-ares reads the rest of resolv.conf (nameservers, search, ndots, rotate), the
  // environment and the hosts file itself, as the system resolver does.
  const ResolvTiming timing = systemResolvTiming();
  ares_options options{};
  options.sock_state_cb = &AresChannel::sockState;
  options.sock_state_cb_data = this;
  options.timeout = timing.timeoutMs;
  options.tries = timing.attempts;
  initStatus_ = ares_init_options(&channel_, &options, ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
  if (initStatus_ != ARES_SUCCESS) {
    Logf("resolver: c-ares channel failed - %s", ares_strerror(initStatus_));
    channel_ = nullptr;
  }
}

AresChannel::~AresChannel() { shutdown(); }

void AresChannel::shutdown() {
  std::lock_guard lock(mu_);
  if (down_) return;
  down_ = true;
  // The io_context is going: no handler will run again, so drop the watchers first and
  // let c-ares end its queries with EDESTRUCTION, which frees them.
  for (auto& [fd, w] : watchers_) w->descriptor.release();
  watchers_.clear();
  if (channel_) ares_destroy(channel_);
  channel_ = nullptr;
}

std::uint64_t AresChannel::GetAddrInfo(const std::string& host, int family, Done done) {
  std::unique_lock lock(mu_);
  const std::uint64_t id = ++nextId_;
  if (!channel_ || down_) {
    lock.unlock();
    done(channel_ ? ARES_EDESTRUCTION : initStatus_, nullptr);
    return id;
  }
  auto* q = new Query{this, id, std::move(done)};
  queries_.emplace(id, q);
  ++waiting_;
  ares_addrinfo_hints hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // Answers from the hosts file, and failures, can come before this returns.
  ares_getaddrinfo(channel_, host.c_str(), nullptr, &hints, &AresChannel::answered, q);
  armTimer();
  return id;
}

void AresChannel::Detach(std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = queries_.find(id);
  if (it == queries_.end() || it->second->detached) return;
  it->second->detached = true;
  it->second->done = nullptr;
  if (--waiting_ == 0 && !queries_.empty() && channel_) {
    ares_cancel(channel_);
    armTimer();
  }
}

std::size_t AresChannel::Running() {
  std::lock_guard lock(mu_);
  return queries_.size();
}

void AresChannel::answered(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
  std::unique_ptr<Query> q(static_cast<Query*>(arg));
  AresChannel& self = *q->channel;
  self.queries_.erase(q->id);
  // Nobody waits, or the io_context is going and with it every waiting coroutine.
  if (q->detached || !q->done || self.down_) {
    if (result) ares_freeaddrinfo(result);
    return;
  }
  --self.waiting_;
  q->done(status, result);
}

void AresChannel::sockState(void* data, ares_socket_t fd, int readable, int writable) {
  auto& self = *static_cast<AresChannel*>(data);
  auto it = self.watchers_.find(fd);
  if (!readable && !writable) {
    if (it == self.watchers_.end()) return;
    // Cancels the waits; their handlers find the watcher gone.
    it->second->descriptor.release();
    self.watchers_.erase(it);
    return;
  }
  if (it == self.watchers_.end()) {
    auto w = std::make_unique<Watcher>(self.ioc_, ++self.generation_);
    error_code ec;
    w->descriptor.assign(fd, ec);
    if (ec) {
      Logf("resolver: cannot watch socket - %s", ec.message());
      return;
    }
    it = self.watchers_.emplace(fd, std::move(w)).first;
  }
  Watcher& w = *it->second;
  w.wantRead = readable;
  w.wantWrite = writable;
  if (w.wantRead && !w.readArmed) self.armWatcher(fd, true);
  if (w.wantWrite && !w.writeArmed) self.armWatcher(fd, false);
}

void AresChannel::armWatcher(ares_socket_t fd, bool read) {
  Watcher& w = *watchers_.at(fd);
  (read ? w.readArmed : w.writeArmed) = true;
  w.descriptor.async_wait(read ? net::posix::descriptor_base::wait_read : net::posix::descriptor_base::wait_write,
                          [this, fd, generation = w.generation, read](const error_code& ec) {
                            onReady(fd, generation, read, ec);
                          });
}

void AresChannel::onReady(ares_socket_t fd, unsigned generation, bool read, const error_code& ec) {
  std::lock_guard lock(mu_);
  auto it = watchers_.find(fd);
  if (down_ || it == watchers_.end() || it->second->generation != generation) return;
  (read ? it->second->readArmed : it->second->writeArmed) = false;
  if (ec == net::error::operation_aborted) return;
  // Any other error is the socket's: c-ares finds it when it reads or writes.
  ares_process_fd(channel_, read ? fd : ARES_SOCKET_BAD, read ? ARES_SOCKET_BAD : fd);
  it = watchers_.find(fd);
  if (it != watchers_.end() && it->second->generation == generation) {
    Watcher& w = *it->second;
    if (read && w.wantRead && !w.readArmed) armWatcher(fd, true);
    if (!read && w.wantWrite && !w.writeArmed) armWatcher(fd, false);
  }
  armTimer();
}

void AresChannel::armTimer() {
  using clock = std::chrono::steady_clock;
  if (queries_.empty() || !channel_) {
    if (timerAt_ != clock::time_point::max()) {
      timerAt_ = clock::time_point::max();
      timer_.cancel();
    }
    return;
  }
  timeval tv{};
  if (!ares_timeout(channel_, nullptr, &tv)) return;
  const auto at = clock::now() + std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
  // Only an earlier retry moves the timer: a late one wakes early, finds nothing due,
  // and is set again.
  if (at >= timerAt_) return;
  timerAt_ = at;
  timer_.expires_at(at);
  timer_.async_wait([this, at](const error_code& ec) {
    if (ec) return;
    std::lock_guard lock(mu_);
    if (down_ || timerAt_ != at) return;
    timerAt_ = clock::time_point::max();
    ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    armTimer();
  });
}

}  // namespace zq::detail
