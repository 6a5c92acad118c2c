#pragma once
// PipeThenClose: one direction of a relayed connection. It copies src to dst until src
// ends or a read or write fails, reports how it ended, then closes dst fully. A pair of
// relays, one each way, closes both ends: each closes its own destination, which is the
// other's source, and the other's pending read then fails at once.
//
// Both relays of one connection must run on the same strand (the sockets' executor):
// closing a socket cancels the other relay's pending read, which is only safe from that
// strand. A Conn from DialWithRawAddr is on the strand of the coroutine that dialled.
// The relays hold references: the caller keeps both streams alive until both relays have
// ended (spawn both and wait for both, e.g. a parallel_group with wait_for_all).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <tuple>

#include "streamcipher/buffer_pool.h"
#include "util/fast_io.h"
#include "util/net.h"

#include <boost/asio/experimental/parallel_group.hpp>

namespace zq::streamcipher {

class Conn;

// Called exactly once when the relay ends, before dst is closed: the error (none when src
// ended with end-of-stream) and the bytes written to dst.
using PipeReport = std::function<void(const error_code& err, std::size_t count)>;

// The stream operations of a plain TCP connection; Conn has its own (conn.h).
inline awaitable<std::tuple<error_code, std::size_t>> readSome(tcp::socket& s, std::span<std::uint8_t> b) {
  return ReadSomeNow(s, net::buffer(b.data(), b.size()));
}
inline awaitable<std::tuple<error_code, std::size_t>> writeAll(tcp::socket& s, std::span<const std::uint8_t> b) {
  return WriteAllNow(s, net::buffer(b.data(), b.size()));
}
void closeFully(tcp::socket& s);

// src is only read and never closed; dst is written and closed at the end. A relay whose
// source the opposite relay closed reports that closing's error (operation_aborted), not
// a clean end. No time-outs: a silent source keeps it waiting.
template <class Src, class Dst>
awaitable<void> PipeThenClose(Src& src, Dst& dst, PipeReport report = {}) {
  bufferPool::Buffer buf = pipeBuf().take();
  std::size_t count = 0;
  error_code recorded;
  for (unsigned chunk = 1;; ++chunk) {
    // Ready data never suspends the relay: give the other tasks of this thread a turn.
    if (chunk % 64 == 0) co_await net::post(co_await net::this_coro::executor, use_awaitable);
    auto [rerr, n] = co_await readSome(src, std::span(*buf));
    if (n > 0) {
      // Bytes that came with an error still go out; the next read decides.
      auto [werr, written] = co_await writeAll(dst, std::span<const std::uint8_t>(buf->data(), n));
      if (werr) {
        if (werr != net::error::eof) recorded = werr;
        break;
      }
      count += n;
      continue;
    }
    if (rerr) {
      if (rerr != net::error::eof) recorded = rerr;
      break;
    }
  }
  if (report) report(recorded, count);
  pipeBuf().give(std::move(buf));
  closeFully(dst);
}

// Both directions of one connection at once, on the calling coroutine's strand; returns
// when both have ended. `report` is that of the b-to-a direction.
template <class A, class B>
awaitable<void> PipeBoth(A& a, B& b, PipeReport report = {}) {
  auto ex = co_await net::this_coro::executor;
  co_await net::experimental::make_parallel_group(
      net::co_spawn(ex, PipeThenClose(a, b), net::deferred),
      net::co_spawn(ex, PipeThenClose(b, a, std::move(report)), net::deferred))
      .async_wait(net::experimental::wait_for_all(), use_awaitable);
}

extern template awaitable<void> PipeThenClose(tcp::socket&, tcp::socket&, PipeReport);
extern template awaitable<void> PipeThenClose(tcp::socket&, Conn&, PipeReport);
extern template awaitable<void> PipeThenClose(Conn&, tcp::socket&, PipeReport);
extern template awaitable<void> PipeThenClose(Conn&, Conn&, PipeReport);

}  // namespace zq::streamcipher
