/*
 * Serves the line's stream-cipher protocol. serveStream accepts connections and runs serveClient
 * for each one, with its own copy of the cipher. serveClient reads the header in wire order: one
 * token-length byte, the destination (ATYP, address, big-endian port), then the token bytes. After
 * the token matches, it dials the destination or mapTo, sends the IV and relays both ways with
 * sc::PipeBoth.
 */
#include "tools/zq-line/stream_endpoint.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "streamcipher/conn.h"
#include "util/dial.h"
#include "util/host_port.h"
#include "streamcipher/pipe.h"
#include "util/log.h"
#include "util/runtime.h"

namespace zq::line {

namespace sc = streamcipher;

namespace {

// Header fields are read to the byte, so no payload byte is taken early.
awaitable<bool> readFull(sc::Conn& conn, std::span<std::uint8_t> b) {
  // An error on the read that fills the span still counts as success. It fails only when bytes are
  // still missing.
  while (!b.empty()) {
    auto [err, n] = co_await conn.Read(b);
    b = b.subspan(n);
    if (err && !b.empty()) co_return false;
  }
  co_return true;
}

// Reads ATYP, DST.ADDR and DST.PORT; the destination as "host:port", or "" when malformed.
awaitable<std::string> readDestination(sc::Conn& conn) {
  std::array<std::uint8_t, 1> atyp;
  if (!co_await readFull(conn, atyp)) co_return "";
  std::string host;
  // ATYP 1 is a 4-byte IPv4 address and 4 a 16-byte IPv6 address. 3 is a length byte followed by
  // that many name bytes, so a zero length gives an empty host.
  if (atyp[0] == 1 || atyp[0] == 4) {
    std::size_t len = atyp[0] == 1 ? 4 : 16;
    std::array<std::uint8_t, 16> addr{};
    if (!co_await readFull(conn, std::span(addr.data(), len))) co_return "";
    if (len == 4) {
      host = net::ip::make_address_v4(std::array<std::uint8_t, 4>{addr[0], addr[1], addr[2], addr[3]}).to_string();
    } else {
      host = net::ip::make_address_v6(addr).to_string();
    }
  } else if (atyp[0] == 3) {
    std::array<std::uint8_t, 1> len;
    if (!co_await readFull(conn, len)) co_return "";
    host.resize(len[0]);
    if (!co_await readFull(conn, std::span(reinterpret_cast<std::uint8_t*>(host.data()), host.size()))) co_return "";
  } else {
    Logf("zq-line: address type %d not supported", int(atyp[0]));
    co_return "";
  }
  std::array<std::uint8_t, 2> port;
  if (!co_await readFull(conn, port)) co_return "";
  // The port is big-endian: bytes 0x01 0xBB give 1*256+187 = 443.
  co_return JoinHostPort(host, std::to_string(port[0] << 8 | port[1]));
}

awaitable<void> serveClient(tcp::socket socket, std::shared_ptr<const streamEndpointConfig> config) {
  sc::Conn conn(std::move(socket), config->cipher->Copy());
  std::array<std::uint8_t, 1> tokenLen;
  if (!co_await readFull(conn, tokenLen)) co_return;
  std::string destination = co_await readDestination(conn);
  if (destination.empty()) co_return;
  // The token length comes from the first header byte, read before the destination. A length of 0
  // compares an empty token against the configured one.
  std::string token(tokenLen[0], '\0');
  if (!co_await readFull(conn, std::span(reinterpret_cast<std::uint8_t*>(token.data()), token.size()))) co_return;
  if (token != config->token) {
    Logf("zq-line: wrong token from %s", conn.RemoteAddr());
    co_return;
  }

  Logf("zq-line: connect %s", destination);
  // The log shows the requested destination, but with mapTo set every client is dialled to that
  // one address instead.
  auto [hostPort, addrErr] = SplitHostPort(config->mapTo.value_or(destination));
  if (addrErr) co_return;
  auto [target, dialErr] = co_await Dial(hostPort.host, hostPort.port);
  if (dialErr) {
    Logf("zq-line: %s", dialErr.text());
    co_return;
  }
  // The IV goes out at once, before the destination has said anything.
  if (auto [err, n] = co_await conn.Write({}); err) co_return;

  co_await sc::PipeBoth(conn, target);
}

}  // namespace

awaitable<void> serveStream(tcp::acceptor acceptor, std::shared_ptr<const streamEndpointConfig> config) {
  for (;;) {
    auto [err, socket] = co_await acceptor.async_accept(connectionExecutor(acceptor.get_executor()), asTuple);
    // These two errors mean the acceptor was closed, which ends the loop. Any other accept error
    // is logged and accepting goes on.
    if (err == net::error::operation_aborted || err == net::error::bad_descriptor) co_return;
    if (err) {
      Logf("zq-line: accept: %s", err.message());
      continue;
    }
    auto executor = socket.get_executor();
    // Each client runs on its socket's executor. An exception from a client task is logged here
    // rather than ending serveStream.
    net::co_spawn(executor, serveClient(std::move(socket), config), [](std::exception_ptr e) {
      if (e) {
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          Logf("zq-line: client task failed: %s", ex.what());
        }
      }
    });
  }
}

}  // namespace zq::line
