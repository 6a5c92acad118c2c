#include "tessel/tunnel.h"

#include <boost/asio/experimental/parallel_group.hpp>
#include <exception>

#include "tessel/errors.h"
#include "util/log.h"

namespace zq::tessel {

awaitable<std::pair<std::int64_t, std::int64_t>> Tunnel::Transport() {
  if (connFrom == nullptr || connTo == nullptr) co_return std::pair<std::int64_t, std::int64_t>{0, 0};
  auto ex = co_await net::this_coro::executor;
  // Spawned and awaited apart, never joined with &&: one direction's end must not cut
  // the other.
  auto [order, toLineErr, wr, toClientErr, rd] =
      co_await net::experimental::make_parallel_group(net::co_spawn(ex, pipe(*connTo, *connFrom), net::deferred),
                                                      net::co_spawn(ex, pipe(*connFrom, *connTo), net::deferred))
          .async_wait(net::experimental::wait_for_all(), use_awaitable);
  if (toClientErr) std::rethrow_exception(toClientErr);
  if (toLineErr) std::rethrow_exception(toLineErr);
  co_return std::pair{rd, wr};
}

awaitable<std::int64_t> Tunnel::pipe(CipherConn& dst, CipherConn& src) {
  // The buffer is held only while src has data: an idle direction waits without one.
  std::vector<std::uint8_t> buf;
  auto giveBack = [&] {
    if (allocator != nullptr && !buf.empty()) allocator->Put(std::move(buf));
    buf = {};
  };
  std::int64_t count = 0;
  error_code failure;
  for (unsigned chunk = 1;; ++chunk) {
    if (buf.empty()) {
      if (error_code werr = co_await src.WaitReadable()) {
        failure = werr;
        break;
      }
      // No conditional operator here: GCC 12 miscompiles one that yields a temporary
      // inside a coroutine (the buffer came out empty).
      if (allocator != nullptr) {
        buf = allocator->Get();
      } else {
        buf.resize(pipeBufferSize);
      }
    }
    // Ready data never suspends the relay: give the other tasks of this thread a turn.
    if (chunk % yieldEvery == 0) co_await net::post(co_await net::this_coro::executor, use_awaitable);
    auto [rerr, n] = src.ReadNow(buf);
    if (n > 0) {
      auto [werr, written] = co_await dst.Write(std::span(buf).first(n));
      if (written > 0) count += std::int64_t(written);
      if (werr) {
        failure = werr;
        break;
      }
      if (written < n) {
        failure = make_error_code(errc::shortWrite);
        break;
      }
    }
    if (rerr == net::error::would_block) {
      giveBack();
      continue;
    }
    if (rerr) {
      if (rerr != net::error::eof) failure = rerr;
      break;
    }
  }
  giveBack();
  if (failure) Logf("tunnel pipe failed %s", failure.message());
  dst.CloseWrite();
  src.CloseRead();
  co_return count;
}

}  // namespace zq::tessel
