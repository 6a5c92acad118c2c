#pragma once
// Name look-ups on the c-ares channel of the calling coroutine's io_context: no thread
// of its own, and no look-up queues behind another. The channel follows resolv.conf
// and the hosts file as the system resolver does.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "util/net.h"

namespace zq {

// any: IPv4 and IPv6, sorted as the system's getaddrinfo sorts them (RFC 6724).
enum class Family { any, v4 };

// The addresses of the name `host`; address literals are the caller's to keep away.
// Failures carry the codes the system resolver gives (net::error::host_not_found,
// host_not_found_try_again, ...), so their texts stay the same. Past `deadline` it
// fails with net::error::timed_out, and the query no longer holds anything of the
// caller's.
awaitable<std::pair<std::vector<net::ip::address>, error_code>> LookupHost(
    std::string host, Family family,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// Queries that the channel of `ioc` still runs, abandoned ones included.
std::size_t RunningLookups(net::io_context& ioc);

}  // namespace zq
