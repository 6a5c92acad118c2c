#include "tools/zq-line/tunnel_endpoint.h"

#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "tessel/cipher.h"
#include "tessel/cipher_conn.h"
#include "util/dial.h"
#include "util/fast_io.h"
#include "util/host_port.h"
#include "util/log.h"
#include "util/runtime.h"

namespace zq::line {

namespace http = boost::beast::http;

namespace {

constexpr std::size_t headLimit = 64 * 1024;

// Reads until the end of the head; the whole buffer (head and whatever followed it) and
// the head's length, or 0 when the stream ended or grew too long first.
awaitable<std::pair<std::string, std::size_t>> readHead(tessel::CipherConn& conn) {
  std::string in;
  std::vector<std::uint8_t> buf(16 * 1024);
  while (in.size() < headLimit) {
    auto [err, n] = co_await conn.Read(buf);
    in.append(reinterpret_cast<const char*>(buf.data()), n);
    if (auto end = in.find("\r\n\r\n"); end != std::string::npos) co_return std::pair{std::move(in), end + 4};
    if (err) break;
  }
  co_return std::pair{std::string(), std::size_t(0)};
}

awaitable<void> answer(tessel::CipherConn& conn, std::string_view status) {
  std::string text = "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  co_await conn.Write(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
}

// "scheme://authority/rest": the authority with a default port, and the origin-form rest.
bool splitAbsolute(std::string_view target, std::string& hostPort, std::string& origin) {
  auto sep = target.find("://");
  if (sep == std::string_view::npos) return false;
  bool https = target.substr(0, sep) == "https";
  std::string_view rest = target.substr(sep + 3);
  auto pathAt = std::min(rest.find_first_of("/?"), rest.size());
  std::string_view authority = rest.substr(0, pathAt);
  origin = pathAt < rest.size() && rest[pathAt] == '/' ? std::string(rest.substr(pathAt))
                                                       : "/" + std::string(rest.substr(pathAt));
  auto [hp, err] = SplitHostPort(authority);
  hostPort = err ? JoinHostPort(authority, https ? "443" : "80") : std::string(authority);
  return !authority.empty();
}

constexpr std::size_t relayBuffer = 256 * 1024;
// Below this a chunk is encrypted on the loop: the hop to a worker and back costs more
// than the encryption.
constexpr std::size_t offloadMin = 64 * 1024;
// Ready data never suspends a relay: give the other connections of the loop a turn.
constexpr unsigned yieldEvery = 16;

using chunk = std::unique_ptr<std::uint8_t[]>;

// Left uninitialised: a read fills what is used, and a short answer touches few pages.
chunk newChunk() { return std::make_unique_for_overwrite<std::uint8_t[]>(relayBuffer); }

net::thread_pool& encryptWorkers() {
  // As many as the event loops: every loop may have a download to encrypt. Made by the
  // first big chunk, so a line that sees only short answers runs no extra threads.
  static net::thread_pool workers(std::max(2u, std::thread::hardware_concurrency()));
  return workers;
}

// Client to destination: decryption is cheap, so a plain loop. Each direction
// half-closes its two sides as it ends, as the daemon's relay does. The buffer is held
// only while the client has data: an idle connection waits without one.
awaitable<void> upstream(tessel::CipherConn& from, tcp::socket& to) {
  auto ex = co_await net::this_coro::executor;
  chunk buf;
  for (unsigned round = 1;; ++round) {
    if (!buf) {
      if (co_await from.WaitReadable()) break;
      buf = newChunk();
    }
    if (round % yieldEvery == 0) co_await net::post(ex, use_awaitable);
    auto [err, n] = from.ReadNow(std::span(buf.get(), relayBuffer));
    if (n > 0) {
      auto [werr, written] = co_await WriteAllNow(to, net::buffer(buf.get(), n));
      if (werr) break;
    }
    if (err == net::error::would_block) {
      buf.reset();
      continue;
    }
    if (err) break;
  }
  error_code ignored;
  to.shutdown(tcp::socket::shutdown_send, ignored);
  from.CloseRead();
}

// Destination to client: CFB encryption is serial and the slowest step of a download,
// so while a big chunk is being written the next one is read and encrypted (on a worker
// thread). The write never waits for the next read. Buffers are taken by the first byte
// after a quiet spell and given back once a short chunk has found nothing more ready, so
// only a download that stops in mid-stream keeps them while it waits.
awaitable<void> downstream(tcp::socket& from, tessel::CipherConn& to, tessel::Cipher& cipher) {
  auto ex = co_await net::this_coro::executor;
  chunk cur, next;
  error_code err;
  std::size_t n = 0;
  for (unsigned round = 1;; ++round) {
    if (!cur) {
      auto [werr] = co_await from.async_wait(tcp::socket::wait_read, asTuple);
      if (werr) break;
      cur = newChunk();
    }
    if (round % yieldEvery == 0) co_await net::post(ex, use_awaitable);
    std::tie(err, n) = ReadSomeOnce(from, net::buffer(cur.get(), relayBuffer));
    if (n > 0) cipher.encrypt(std::span(cur.get(), n), std::span(cur.get(), n));
    bool failed = false;
    while (n >= offloadMin) {
      if (!next) next = newChunk();
      std::size_t m = 0;
      auto encryptNext = [&]() -> awaitable<void> {
        cipher.encrypt(std::span(next.get(), m), std::span(next.get(), m));
        co_return;
      };
      auto fillNext = [&]() -> awaitable<void> {
        std::tie(err, m) = co_await from.async_read_some(net::buffer(next.get(), relayBuffer), asTuple);
        if (m >= offloadMin) {
          co_await net::co_spawn(encryptWorkers(), encryptNext(), net::use_awaitable);
        } else if (m > 0) {
          cipher.encrypt(std::span(next.get(), m), std::span(next.get(), m));
        }
      };
      auto [order, werr, written, fillErr] =
          co_await net::experimental::make_parallel_group(
              net::async_write(to.socket(), net::buffer(cur.get(), n), net::deferred),
              net::co_spawn(ex, fillNext(), net::deferred))
              .async_wait(net::experimental::wait_for_all(), net::use_awaitable);
      if (fillErr) std::rethrow_exception(fillErr);
      if (werr) {
        failed = true;
        break;
      }
      std::swap(cur, next);
      n = m;
    }
    if (failed) break;
    if (n > 0) {
      if (auto [werr, written] = co_await WriteAllNow(to.socket(), net::buffer(cur.get(), n)); werr) break;
    }
    if (err == net::error::would_block) {
      cur.reset();
      next.reset();
      continue;
    }
    if (err) break;
  }
  to.CloseWrite();
  error_code ignored;
  from.shutdown(tcp::socket::shutdown_receive, ignored);
}

awaitable<void> serveClient(tcp::socket socket, std::shared_ptr<const tunnelEndpointConfig> config) {
  auto [cipher, cipherErr] = tessel::NewCipher(config->method, config->secret);  // checked at start
  tessel::CipherConn conn(cipher.get(), socket);
  auto [in, headLen] = co_await readHead(conn);
  if (headLen == 0) co_return;

  http::request_parser<http::empty_body> parser;
  parser.eager(false);
  boost::beast::error_code perr;
  parser.put(net::buffer(in.data(), headLen), perr);
  if (perr || !parser.is_header_done()) {
    co_await answer(conn, "400 Bad Request");
    co_return;
  }
  auto& req = parser.get();
  // The daemon's header comes after any the client sent: the last one counts.
  std::string token;
  for (auto range = req.equal_range("X-Mrv-Token"); range.first != range.second; ++range.first)
    token = std::string(range.first->value());
  if (token != config->token) {
    Logf("zq-line: tunnel: wrong token from %s", EndpointText(conn.RemoteAddr()));
    co_await answer(conn, "403 Forbidden");
    co_return;
  }

  std::string destination, forward;
  bool isConnect = req.method() == http::verb::connect;
  if (isConnect) {
    destination = std::string(req.target());
  } else {
    std::string origin;
    if (!splitAbsolute(req.target(), destination, origin)) {
      co_await answer(conn, "400 Bad Request");
      co_return;
    }
    // The destination gets the request in origin form, without the line's own header.
    forward = std::string(req.method_string()) + " " + origin + " HTTP/1.1\r\n";
    for (const auto& field : req) {
      if (boost::beast::iequals(field.name_string(), "X-Mrv-Token")) continue;
      forward.append(field.name_string()).append(": ").append(field.value()).append("\r\n");
    }
    forward.append("\r\n");
  }
  forward.append(in, headLen);
  Logf("zq-line: tunnel %s %s", std::string(req.method_string()), std::string(req.target()));

  auto [hp, dialErr] = SplitHostPort(config->mapTo.value_or(destination));
  tcp::socket target(socket.get_executor());
  if (!dialErr) std::tie(target, dialErr) = co_await Dial(hp.host, hp.port);
  if (dialErr) {
    Logf("zq-line: tunnel dial %s: %s", config->mapTo.value_or(destination), dialErr.text());
    co_await answer(conn, "502 Bad Gateway");
    co_return;
  }
  if (isConnect) {
    std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (auto [err, n] = co_await conn.Write(std::span(reinterpret_cast<std::uint8_t*>(ok.data()), ok.size())); err)
      co_return;
  }
  if (!forward.empty()) {
    auto [err, n] = co_await net::async_write(target, net::buffer(forward), asTuple);
    if (err) co_return;
  }
  auto ex = co_await net::this_coro::executor;
  co_await net::experimental::make_parallel_group(net::co_spawn(ex, upstream(conn, target), net::deferred),
                                                  net::co_spawn(ex, downstream(target, conn, *cipher), net::deferred))
      .async_wait(net::experimental::wait_for_all(), net::use_awaitable);
}

}  // namespace

awaitable<void> serveTunnel(tcp::acceptor acceptor, std::shared_ptr<const tunnelEndpointConfig> config) {
  for (;;) {
    auto [err, socket] = co_await acceptor.async_accept(connectionExecutor(acceptor.get_executor()), asTuple);
    if (err == net::error::operation_aborted || err == net::error::bad_descriptor) co_return;
    if (err) {
      Logf("zq-line: tunnel accept: %s", err.message());
      continue;
    }
    auto executor = socket.get_executor();
    net::co_spawn(executor, serveClient(std::move(socket), config), [](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        Logf("zq-line: tunnel client failed: %s", ex.what());
      }
    });
  }
}

}  // namespace zq::line
