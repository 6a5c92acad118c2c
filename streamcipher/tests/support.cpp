/*
 * Helpers the streamcipher tests share: hex and byte conversion, the SOCKS5 domain address form,
 * the vector file parsed into a vectorFile, loopback socket pairs, a time-limited coroutine
 * runner, and an echo server on its own thread. vectors() keeps its parse in a function-local
 * static, so every caller shares one parse and a missing file throws on first use. echoServer's
 * constructor queues its accept loop and starts the thread before returning; its destructor stops
 * the context and joins.
 */
#include "streamcipher/tests/support.h"

#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/process.h"

namespace zq::streamcipher::testing {

bytes fromHex(std::string_view hex) {
  // Two digits make one byte, so an odd length is rejected before any parsing; text that stoi
  // cannot read at all throws from stoi.
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
  bytes out;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    out.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string toHex(std::span<const std::uint8_t> b) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t c : b) {
    // High nibble first, lowercase digits: byte 0xa5 becomes "a5".
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

bytes toBytes(std::string_view text) { return bytes(text.begin(), text.end()); }

bytes domainRaw(std::string_view host, std::uint16_t port) {
  // ATYP 3, then the host length as one byte, which wraps for hosts over 255 bytes; the port
  // follows big-endian, so host "ab" with port 443 gives 03 02 'a' 'b' 01 bb.
  bytes raw{3, std::uint8_t(host.size())};
  for (char c : host) raw.push_back(std::uint8_t(c));
  raw.push_back(std::uint8_t(port >> 8));
  raw.push_back(std::uint8_t(port));
  return raw;
}

const vectorFile& vectors() {
  // Lines whose first word is none of the four kinds are skipped, and a later plaintext line
  // replaces an earlier one.
  static const vectorFile file = [] {
    vectorFile f;
    std::ifstream in(zq::testing::sourcePath("streamcipher/tests/vectors.txt"));
    if (!in) throw std::runtime_error("cannot open vectors.txt (is ZQ_SOURCE set?)");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string kind;
      words >> kind;
      if (kind == "plaintext") {
        std::string hex;
        words >> hex;
        f.plaintext = fromHex(hex);
      } else if (kind == "key") {
        keyVector k;
        std::string hex;
        words >> k.method >> k.secret >> hex;
        k.key = fromHex(hex);
        f.keys.push_back(k);
      } else if (kind == "cipher") {
        cipherVector c;
        std::string key, iv, ct;
        words >> c.method >> key >> iv >> ct;
        c.key = fromHex(key);
        // An iv written as "-" leaves iv empty.
        if (iv != "-") c.iv = fromHex(iv);
        c.ciphertext = fromHex(ct);
        f.ciphers.push_back(c);
      } else if (kind == "table") {
        std::string key, table;
        words >> key >> table;
        f.tables.push_back({fromHex(key), fromHex(table)});
      }
    }
    return f;
  }();
  return file;
}

std::pair<tcp::socket, tcp::socket> loopbackPair(net::io_context& context) {
  // Port 0 lets the system pick a free port; the blocking connect completes before accept because
  // the listening socket queues it, and the acceptor closes on return without touching the pair.
  tcp::acceptor acceptor(context, tcp::endpoint(net::ip::address_v4::loopback(), 0));
  tcp::socket client(context);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  return {std::move(client), std::move(server)};
}

void runTask(net::io_context& context, awaitable<void> task, std::chrono::milliseconds limit) {
  bool done = false;
  std::exception_ptr failure;
  net::co_spawn(context, std::move(task), [&](std::exception_ptr e) {
    done = true;
    failure = e;
  });
  // restart clears the stopped state left by an earlier run or timeout; without it run_one_until
  // would return at once.
  context.restart();
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < deadline) context.run_one_until(deadline);
  if (!done) {
    ADD_FAILURE() << "task still running after " << limit.count() << " ms";
    // On timeout the test is failed and the context stopped; no exception from the task is
    // rethrown.
    context.stop();
    return;
  }
  if (failure) std::rethrow_exception(failure);
}

namespace {
awaitable<void> echo(tcp::socket socket) {
  std::array<std::uint8_t, 4096> buf;
  for (;;) {
    auto [rerr, n] = co_await socket.async_read_some(net::buffer(buf), asTuple);
    // Bytes that arrive with a read error are still echoed before that error ends the loop.
    if (n > 0) {
      auto [werr, w] = co_await net::async_write(socket, net::buffer(buf.data(), n), asTuple);
      if (werr) break;
    }
    if (rerr) break;
  }
  error_code ignored;
  // Shutdown errors are ignored, since the peer may already be gone.
  socket.shutdown(tcp::socket::shutdown_both, ignored);
}

awaitable<void> acceptLoop(tcp::acceptor& acceptor, std::atomic<int>& accepted) {
  for (;;) {
    auto [err, socket] = co_await acceptor.async_accept(asTuple);
    // Any accept error ends the loop; accepted counts only successful accepts.
    if (err) co_return;
    accepted++;
    net::co_spawn(acceptor.get_executor(), echo(std::move(socket)), net::detached);
  }
}
}  // namespace

echoServer::echoServer() : acceptor_(context_, tcp::endpoint(net::ip::address_v4::loopback(), 0)) {
  port_ = acceptor_.local_endpoint().port();
  // The loop is queued before the thread starts, so it runs as soon as context_.run begins.
  net::co_spawn(context_, acceptLoop(acceptor_, accepted_), net::detached);
  thread_ = std::thread([this] { context_.run(); });
}

echoServer::~echoServer() {
  // stop makes run return on the server thread, so join does not wait for open echo sessions to
  // finish.
  context_.stop();
  thread_.join();
}

}  // namespace zq::streamcipher::testing
