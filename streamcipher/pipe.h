#pragma once
// PipeThenClose: one direction of a relayed connection. It copies src to dst until src
// ends or a read or write fails, reports how it ended, then closes dst fully. A pair of
// relays, one each way, closes both ends: each closes its own destination, which is the
// other's source, and the other's pending read then fails at once.
//
// An idle relay holds no buffer: it waits for the source to be readable, takes a buffer
// from the pool, reads as much as is ready, and gives the buffer back once a read would
// block. Two plain TCP sockets move their bytes in the kernel instead (splice_relay.cpp).
//
// Both relays of one connection must run on the same strand (the sockets' executor):
// closing a socket cancels the other relay's pending wait, which is only safe from that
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

// The stream operations of a plain TCP connection; Conn has its own (conn.h). readNow
// never waits: it gives would_block when nothing is ready. writeAll may change b.
inline awaitable<error_code> waitReadable(tcp::socket& s) {
  auto [err] = co_await s.async_wait(tcp::socket::wait_read, asTuple);
  co_return err;
}
inline std::tuple<error_code, std::size_t> readNow(tcp::socket& s, std::span<std::uint8_t> b) {
  return ReadSomeOnce(s, net::buffer(b.data(), b.size()));
}
inline awaitable<std::tuple<error_code, std::size_t>> writeAll(tcp::socket& s, std::span<std::uint8_t> b) {
  return WriteAllNow(s, net::buffer(b.data(), b.size()));
}
void closeFully(tcp::socket& s);

namespace detail {

// Ready data never suspends a relay: every this many chunks it gives the other tasks of
// its thread a turn.
inline constexpr unsigned yieldEvery = 16;

// The buffered copy loop. buf is the caller's, so the caller decides when it goes back
// (after the report); it is empty whenever the relay waits for the source.
template <class Src, class Dst>
awaitable<void> copyBuffered(Src& src, Dst& dst, bufferPool::Buffer& buf, std::size_t& count, error_code& recorded) {
  for (unsigned chunk = 1;; ++chunk) {
    if (!buf) {
      if (error_code werr = co_await waitReadable(src)) {
        recorded = werr;
        co_return;
      }
      buf = pipeBuf().take();
    }
    if (chunk % yieldEvery == 0) co_await net::post(co_await net::this_coro::executor, use_awaitable);
    auto [rerr, n] = readNow(src, std::span(*buf));
    if (n > 0) {
      // Bytes that came with an error still go out; the next read decides.
      auto [werr, written] = co_await writeAll(dst, std::span<std::uint8_t>(buf->data(), n));
      if (werr) {
        if (werr != net::error::eof) recorded = werr;
        co_return;
      }
      count += n;
      continue;
    }
    if (rerr == net::error::would_block) {
      pipeBuf().give(std::move(buf));
      continue;
    }
    if (rerr) {
      if (rerr != net::error::eof) recorded = rerr;
      co_return;
    }
  }
}

}  // namespace detail

// src is only read and never closed; dst is written and closed at the end. A relay whose
// source the opposite relay closed reports that closing's error (operation_aborted), not
// a clean end. No time-outs: a silent source keeps it waiting.
template <class Src, class Dst>
awaitable<void> PipeThenClose(Src& src, Dst& dst, PipeReport report = {}) {
  bufferPool::Buffer buf;
  std::size_t count = 0;
  error_code recorded;
  co_await detail::copyBuffered(src, dst, buf, count, recorded);
  if (report) report(recorded, count);
  pipeBuf().give(std::move(buf));
  closeFully(dst);
}

// Socket to socket: the bytes go through a pipe with splice(2) and never reach user
// space; where the kernel refuses that, the buffered copy takes over and counts the same.
awaitable<void> PipeThenClose(tcp::socket& src, tcp::socket& dst, PipeReport report = {});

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

extern template awaitable<void> PipeThenClose(tcp::socket&, Conn&, PipeReport);
extern template awaitable<void> PipeThenClose(Conn&, tcp::socket&, PipeReport);
extern template awaitable<void> PipeThenClose(Conn&, Conn&, PipeReport);

}  // namespace zq::streamcipher
