// The socket-to-socket relay: bytes go from src into a pipe and from the pipe into dst,
// both by splice(2), so they are never copied through user space. A chunk is all that
// one splice moved into the pipe; it is counted once the pipe has given all of it to dst,
// as the buffered copy counts a whole write.
#include <fcntl.h>

#include <cerrno>
#include <optional>

#include "streamcipher/detail/pipe_pool.h"
#include "streamcipher/pipe.h"

namespace zq::streamcipher {

namespace {

using detail::kernelPipe;
using detail::pipePool;

constexpr unsigned spliceFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;

error_code systemError(int e) { return error_code(e, net::error::get_system_category()); }

// The kernel cannot splice between these two descriptors; nothing has moved.
bool refused(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }

// The bytes still in p go to dst through user space. False when the write failed.
awaitable<bool> drainThroughBuffer(kernelPipe& p, std::size_t left, tcp::socket& dst, bufferPool::Buffer& buf,
                                   error_code& recorded) {
  if (!buf) buf = pipeBuf().take();
  while (left > 0) {
    ssize_t n = ::read(p.r, buf->data(), std::min(left, buf->size()));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      recorded = systemError(n < 0 ? errno : EIO);
      co_return false;
    }
    auto [werr, written] = co_await writeAll(dst, std::span<std::uint8_t>(buf->data(), std::size_t(n)));
    if (werr) {
      if (werr != net::error::eof) recorded = werr;
      co_return false;
    }
    left -= std::size_t(n);
  }
  co_return true;
}

enum class spliceEnd { done, refusedByKernel };

awaitable<spliceEnd> copySpliced(tcp::socket& src, tcp::socket& dst, bufferPool::Buffer& buf, std::size_t& count,
                                 error_code& recorded) {
  // splice looks at the descriptors' own flags, not at Asio's.
  error_code ignored;
  src.native_non_blocking(true, ignored);
  dst.native_non_blocking(true, ignored);
  std::optional<kernelPipe> p;
  // Every way out leaves no pipe behind: an empty one goes back, a full one is closed.
  for (unsigned chunk = 1;; ++chunk) {
    if (!p) {
      if (error_code werr = co_await waitReadable(src)) {
        recorded = werr;
        co_return spliceEnd::done;
      }
      p = pipePool::local().take();
      if (!p) co_return spliceEnd::refusedByKernel;
    }
    if (chunk % detail::yieldEvery == 0) co_await net::post(co_await net::this_coro::executor, use_awaitable);
    ssize_t n = detail::spliceCall(src.native_handle(), nullptr, p->w, nullptr, p->size, spliceFlags);
    if (n <= 0) {
      int e = n < 0 ? errno : 0;
      if (e == EINTR) continue;
      pipePool::local().give(*p);
      p.reset();
      if (e == EAGAIN) continue;
      if (refused(e)) co_return spliceEnd::refusedByKernel;
      if (e != 0) recorded = systemError(e);
      co_return spliceEnd::done;
    }
    std::size_t left = std::size_t(n);
    while (left > 0) {
      ssize_t m = detail::spliceCall(p->r, nullptr, dst.native_handle(), nullptr, left, spliceFlags);
      if (m > 0) {
        left -= std::size_t(m);
        continue;
      }
      int e = m < 0 ? errno : EAGAIN;
      if (e == EINTR) continue;
      if (e == EAGAIN) {
        auto [werr] = co_await dst.async_wait(tcp::socket::wait_write, asTuple);
        if (!werr) continue;
        recorded = werr;
        break;
      }
      if (!refused(e)) {
        recorded = systemError(e);
        break;
      }
      bool drained = co_await drainThroughBuffer(*p, left, dst, buf, recorded);
      if (!drained) break;
      count += std::size_t(n);
      pipePool::local().give(*p);
      co_return spliceEnd::refusedByKernel;
    }
    if (left > 0) {
      // dst failed with bytes still in the pipe: they are lost with it, and not counted.
      pipePool::drop(*p);
      co_return spliceEnd::done;
    }
    count += std::size_t(n);
  }
}

}  // namespace

awaitable<void> PipeThenClose(tcp::socket& src, tcp::socket& dst, PipeReport report) {
  detail::pipePoolMember member;
  bufferPool::Buffer buf;
  std::size_t count = 0;
  error_code recorded;
  if (co_await copySpliced(src, dst, buf, count, recorded) == spliceEnd::refusedByKernel) {
    co_await detail::copyBuffered(src, dst, buf, count, recorded);
  }
  if (report) report(recorded, count);
  pipeBuf().give(std::move(buf));
  closeFully(dst);
}

}  // namespace zq::streamcipher
