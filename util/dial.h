#pragma once
// Dialling a host:port over TCP from a coroutine, with or without a time-out.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/net.h"

namespace zq {

// Looks host up for IPv4 and IPv6 on the calling io_context's resolver (an address
// literal needs no look-up) and connects to the first address that answers, in the
// resolver's order. With a time-out, the whole dial, lookup included, fails with
// "dial tcp <addr>: i/o timeout" when it is not done in time. The socket is made on the
// calling coroutine's executor.
awaitable<std::pair<tcp::socket, Error>> Dial(std::string host, std::string port,
                                              std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

// As Dial, with host's addresses already looked up for both families (in the resolver's
// order): nothing is looked up again and the time-out covers the connects alone. No
// addresses: looked up as by Dial.
awaitable<std::pair<tcp::socket, Error>> DialFound(std::string host, std::string port,
                                                   std::vector<net::ip::address> addrs,
                                                   std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

}  // namespace zq
