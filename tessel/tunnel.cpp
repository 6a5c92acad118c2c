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
  // No conditional operator here: GCC 12 miscompiles one that yields a temporary inside a
  // coroutine (the buffer came out empty).
  std::vector<std::uint8_t> buf;
  if (allocator != nullptr) {
    buf = allocator->Get();
  } else {
    buf.resize(pipeBufferSize);
  }
  std::int64_t count = 0;
  error_code failure;
  for (;;) {
    auto [rerr, n] = co_await src.Read(buf);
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
    if (rerr) {
      if (rerr != net::error::eof) failure = rerr;
      break;
    }
  }
  if (allocator != nullptr) allocator->Put(std::move(buf));
  if (failure) Logf("tunnel pipe failed %s", failure.message());
  dst.CloseWrite();
  src.CloseRead();
  co_return count;
}

}  // namespace zq::tessel
