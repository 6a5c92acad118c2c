#pragma once
// The relay of one proxied request between the client's and the line's CipherConn. Each
// direction half-closes both of its sides as soon as it ends, so the peer behind the
// destination sees the end of the stream while the other direction goes on.
#include <cstdint>
#include <utility>

#include "tessel/allocator.h"
#include "tessel/cipher_conn.h"
#include "util/net.h"

namespace zq::tessel {

inline constexpr std::size_t pipeBufferSize = 32768;
// A direction that keeps finding data ready lets its thread's other tasks run this often.
inline constexpr unsigned yieldEvery = 16;

// Owns neither connection: the caller closes both after Transport.
class Tunnel {
 public:
  // connFrom is the client's side, connTo the line's; allocator may be null.
  Tunnel(CipherConn* src, CipherConn* dst, Allocator* allocator)  // NewTunnel
      : connFrom(src), connTo(dst), allocator(allocator) {}

  // Runs both directions on the calling coroutine's executor (the connections' strand)
  // and returns when both have ended: (bytes written to the client, bytes written to
  // the line). A missing connection gives (0, 0) at once.
  awaitable<std::pair<std::int64_t, std::int64_t>> Transport();

 private:
  // Copies src to dst until src ends or fails or a write fails; logs a failure as
  // "tunnel pipe failed <error>"; then CloseWrite on dst and CloseRead on src.
  awaitable<std::int64_t> pipe(CipherConn& dst, CipherConn& src);

  CipherConn* connFrom;
  CipherConn* connTo;
  Allocator* allocator;
};

}  // namespace zq::tessel
