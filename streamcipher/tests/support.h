#pragma once
// Helpers for the transport's tests: hex, the committed vectors, loopback sockets, and
// running a coroutine to its end within a time limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "util/net.h"

namespace zq::streamcipher::testing {

using bytes = std::vector<std::uint8_t>;

bytes fromHex(std::string_view hex);
std::string toHex(std::span<const std::uint8_t> b);
bytes toBytes(std::string_view text);
// SOCKS5 address bytes (ATYP to DST.PORT) of a domain name.
bytes domainRaw(std::string_view host, std::uint16_t port);

struct keyVector {
  std::string method, secret;
  bytes key;
};
struct cipherVector {
  std::string method;
  bytes key, iv;  // iv empty for rc4
  bytes ciphertext;
};
struct tableVector {
  bytes key, table;
};
struct vectorFile {
  bytes plaintext;
  std::vector<keyVector> keys;
  std::vector<cipherVector> ciphers;
  std::vector<tableVector> tables;
};
// streamcipher/tests/vectors.txt, made by make_vectors.sh from the openssl tool.
const vectorFile& vectors();

// A connected pair of TCP sockets on 127.0.0.1.
std::pair<tcp::socket, tcp::socket> loopbackPair(net::io_context& context);

// Runs task on context until it ends; fails the test when it takes longer than limit.
void runTask(net::io_context& context, awaitable<void> task,
             std::chrono::milliseconds limit = std::chrono::seconds(10));

// A loopback echo server on a thread of its own: echoes until the client ends, then closes.
class echoServer {
 public:
  echoServer();
  ~echoServer();
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  net::io_context context_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace zq::streamcipher::testing
