#pragma once
// Fuzz input delivered the way a client's bytes arrive: through a connected pair of
// stream sockets, in chunks at points the input chooses. An AF_UNIX pair needs no port,
// so millions of runs leave nothing in TIME_WAIT.
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "util/net.h"

namespace zq::fuzz {

// The first byte's low two bits count the split points; that many bytes follow, each
// the length of one chunk; the rest is the stream, its remainder the last chunk.
struct SplitInput {
  std::string_view stream;
  std::vector<std::string_view> chunks;
};

inline SplitInput splitInput(const std::uint8_t* data, std::size_t size) {
  SplitInput in;
  if (size == 0) return in;
  std::size_t splits = data[0] & 3;
  std::size_t header = 1 + splits;
  if (size < header) return in;
  in.stream = std::string_view(reinterpret_cast<const char*>(data) + header, size - header);
  std::string_view rest = in.stream;
  for (std::size_t i = 0; i < splits && !rest.empty(); ++i) {
    std::size_t n = std::min<std::size_t>(data[1 + i], rest.size());
    if (n == 0) continue;
    in.chunks.push_back(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  if (!rest.empty()) in.chunks.push_back(rest);
  return in;
}

struct SocketPair {
  tcp::socket server;
  tcp::socket client;
};

// Asio only reads and writes the descriptors, so the family it is told is immaterial.
inline SocketPair makeSocketPair(net::io_context& io) {
  int fds[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  SocketPair pair{tcp::socket(io), tcp::socket(io)};
  pair.server.assign(tcp::v4(), fds[0]);
  pair.client.assign(tcp::v4(), fds[1]);
  return pair;
}

// Bytes waiting to be read on the socket.
inline std::size_t unread(tcp::socket& s) {
  int n = 0;
  check(::ioctl(s.native_handle(), FIONREAD, &n) == 0);
  return std::size_t(n);
}

// Writes each chunk and lets the reader take it before the next one goes, then ends
// the stream. Bounded: a reader that stops reading holds the feed only a few turns.
inline awaitable<void> feed(tcp::socket& client, tcp::socket& server, std::vector<std::string_view> chunks,
                            const bool& readerDone) {
  auto ex = co_await net::this_coro::executor;
  for (auto chunk : chunks) {
    auto [ec, n] = co_await net::async_write(client, net::buffer(chunk.data(), chunk.size()), asTuple);
    if (ec) break;
    for (int turn = 0; turn < 16 && !readerDone && unread(server) > 0; ++turn) {
      co_await net::post(ex, use_awaitable);
    }
  }
  error_code ignored;
  client.shutdown(tcp::socket::shutdown_send, ignored);
}

// Runs `reader` on the server end while the chunks arrive at it, and gives what the
// reader returned.
template <typename Result>
Result readFed(net::io_context& io, SocketPair& pair, std::vector<std::string_view> chunks,
               awaitable<Result> reader) {
  bool done = false;
  std::optional<Result> result;
  net::co_spawn(io, std::move(reader), [&](std::exception_ptr e, Result r) {
    check(!e);
    result = std::move(r);
    done = true;
  });
  net::co_spawn(io, feed(pair.client, pair.server, std::move(chunks), done), [](std::exception_ptr e) { check(!e); });
  io.run();
  check(result.has_value());
  return std::move(*result);
}

// Everything the peer has written so far, without waiting.
inline std::string drain(tcp::socket& s) {
  std::string out(unread(s), '\0');
  if (!out.empty()) {
    error_code ec;
    std::size_t n = s.read_some(net::buffer(out), ec);
    out.resize(ec ? 0 : n);
  }
  return out;
}

}  // namespace zq::fuzz
