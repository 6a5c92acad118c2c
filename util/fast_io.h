#pragma once
// Socket reads and writes that try the system call first and wait for readiness only
// when it would block. A relay whose data is already there then costs two system calls
// per chunk instead of two trips through the event loop. Callers that may loop on ready
// data must yield now and then (see PipeThenClose) so other connections get their turn.
#include <tuple>

#include "util/net.h"

namespace zq {

// One read of what is ready, never waiting: would_block when nothing is.
inline std::tuple<error_code, std::size_t> ReadSomeOnce(tcp::socket& s, net::mutable_buffer b) {
  error_code ec;
  if (!s.non_blocking()) s.non_blocking(true, ec);
  std::size_t n = s.read_some(b, ec);
  return std::tuple{ec, n};
}

inline awaitable<std::tuple<error_code, std::size_t>> ReadSomeNow(tcp::socket& s, net::mutable_buffer b) {
  for (;;) {
    auto [ec, n] = ReadSomeOnce(s, b);
    if (ec != net::error::would_block) co_return std::tuple{ec, n};
    auto [werr] = co_await s.async_wait(tcp::socket::wait_read, asTuple);
    if (werr) co_return std::tuple{werr, std::size_t(0)};
  }
}

inline awaitable<std::tuple<error_code, std::size_t>> WriteAllNow(tcp::socket& s, net::const_buffer b) {
  std::size_t total = 0;
  while (b.size() > 0) {
    error_code ec;
    if (!s.non_blocking()) s.non_blocking(true, ec);
    std::size_t n = s.write_some(b, ec);
    total += n;
    b += n;
    if (!ec) continue;
    if (ec != net::error::would_block) co_return std::tuple{ec, total};
    auto [werr] = co_await s.async_wait(tcp::socket::wait_write, asTuple);
    if (werr) co_return std::tuple{werr, total};
  }
  co_return std::tuple{error_code(), total};
}

}  // namespace zq
