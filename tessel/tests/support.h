#pragma once
// Loopback TCP pairs and a bounded way to run coroutines for the tunnel's tests.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/net.h"

namespace zq::tessel::testing {

// Two connected sockets on 127.0.0.1, both on ioc.
std::pair<tcp::socket, tcp::socket> loopbackPair(net::io_context& ioc);

std::vector<std::uint8_t> bytes(std::string_view text);
std::vector<std::uint8_t> fromHex(std::string_view hex);
std::string text(const std::vector<std::uint8_t>& b);

// Runs ioc until it has no more work or the limit passes; false on the time-out.
bool runFor(net::io_context& ioc, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Reads until the peer ends its side (or fails); what came.
awaitable<std::vector<std::uint8_t>> readToEnd(tcp::socket& s);

}  // namespace zq::tessel::testing
