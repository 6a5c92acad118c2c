#include "util/resolver.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "util/detail/ares_channel.h"

namespace zq {

namespace {

using detail::AresChannel;

// What the waiting coroutine and the answer share. The answer only ever touches this,
// on the waiter's executor, so a waiter that gave up and is gone leaves nothing behind.
struct Pending {
  explicit Pending(const net::any_io_executor& ex) : wake(ex) {}
  net::steady_timer wake;
  std::vector<net::ip::address> addrs;
  error_code ec;
  bool done = false;
};

// The codes getaddrinfo's failures become, so the dial's error texts do not change.
error_code fromAres(int status) {
  switch (status) {
    case ARES_SUCCESS:
      return {};
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
    case ARES_ENONAME:
    case ARES_EBADNAME:
      return net::error::host_not_found;
    case ARES_ETIMEOUT:
    case ARES_ECONNREFUSED:
    case ARES_ESERVFAIL:
    case ARES_EREFUSED:
      return net::error::host_not_found_try_again;
    case ARES_ENOMEM:
      return net::error::no_memory;
    case ARES_ECANCELLED:
    case ARES_EDESTRUCTION:
      return net::error::operation_aborted;
    default:
      return net::error::no_recovery;
  }
}

std::vector<net::ip::address> toAddresses(const ares_addrinfo* result) {
  std::vector<net::ip::address> addrs;
  for (auto* n = result ? result->nodes : nullptr; n; n = n->ai_next) {
    if (n->ai_family == AF_INET) {
      const auto* sa = reinterpret_cast<const sockaddr_in*>(n->ai_addr);
      addrs.emplace_back(net::ip::address_v4(ntohl(sa->sin_addr.s_addr)));
    } else if (n->ai_family == AF_INET6) {
      const auto* sa = reinterpret_cast<const sockaddr_in6*>(n->ai_addr);
      net::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &sa->sin6_addr, bytes.size());
      addrs.emplace_back(net::ip::address_v6(bytes, sa->sin6_scope_id));
    }
  }
  return addrs;
}

net::io_context& ioContextOf(const net::any_io_executor& ex) {
  return static_cast<net::io_context&>(net::query(ex, net::execution::context));
}

}  // namespace

awaitable<std::pair<std::vector<net::ip::address>, error_code>> LookupHost(
    std::string host, Family family, std::chrono::steady_clock::time_point deadline) {
  auto ex = co_await net::this_coro::executor;
  // getaddrinfo refuses it without asking; c-ares would ask for the root.
  if (host.empty()) co_return std::pair{std::vector<net::ip::address>{}, error_code(net::error::host_not_found)};
  AresChannel& channel = AresChannel::of(ioContextOf(ex));
  auto pending = std::make_shared<Pending>(ex);
  pending->wake.expires_at(deadline);
  const auto id = channel.GetAddrInfo(
      host, family == Family::v4 ? AF_INET : AF_UNSPEC, [pending, ex](int status, ares_addrinfo* result) {
        auto addrs = toAddresses(result);
        if (result) ares_freeaddrinfo(result);
        error_code ec = fromAres(status);
        if (!ec && addrs.empty()) ec = net::error::host_not_found;
        // Inline when the answer comes on the waiter's own thread, as it does when each
        // io_context has one; the wake-up itself is always a posted handler.
        net::dispatch(ex, [pending, addrs = std::move(addrs), ec]() mutable {
          pending->addrs = std::move(addrs);
          pending->ec = ec;
          pending->done = true;
          pending->wake.cancel();
        });
      });
  // A hosts-file answer or an early failure may already be here.
  if (!pending->done) co_await pending->wake.async_wait(asTuple);
  if (!pending->done) {
    channel.Detach(id);
    co_return std::pair{std::vector<net::ip::address>{}, error_code(net::error::timed_out)};
  }
  co_return std::pair{std::move(pending->addrs), pending->ec};
}

std::size_t RunningLookups(net::io_context& ioc) { return AresChannel::of(ioc).Running(); }

}  // namespace zq
