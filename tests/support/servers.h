#pragma once
// Small loopback servers and a blocking raw-socket client for end-to-end tests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zq::testing {

using namespace std::chrono_literals;

// Listens on 127.0.0.1 with a port chosen by the system; each accepted connection is
// served by `serve(fd)` on a thread of its own, then closed.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<void(int fd)> serve);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_.load(); }

  static LoopbackServer echo();
  static LoopbackServer closeAtOnce();
  // Sends `greeting` as soon as a client connects, then echoes.
  static LoopbackServer greetThenEcho(std::string greeting);

 private:
  void acceptLoop();

  std::function<void(int)> serve_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

// A blocking client socket with time-outs on every read.
class RawClient {
 public:
  explicit RawClient(const std::string& addr);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  void send(const std::vector<std::uint8_t>& bytes);
  void send(const std::string& text);
  // Reads exactly n bytes; fewer when the peer closes or the time-out passes.
  std::vector<std::uint8_t> recv(std::size_t n, std::chrono::milliseconds timeout = 5s);
  // True when the peer closes (end of stream or reset) within the time-out, with no byte first.
  bool closedByPeer(std::chrono::milliseconds timeout = 5s);
  void shutdownWrite();

 private:
  int fd_ = -1;
};

// The SOCKS5 CONNECT request for a domain name, or for a dotted IPv4 address.
std::vector<std::uint8_t> socksConnectDomain(const std::string& host, std::uint16_t port);
std::vector<std::uint8_t> socksConnectIPv4(const std::string& ip, std::uint16_t port);
// Greeting (05 01 00), CONNECT, and the check of both answers; true when both came.
bool socksConnect(RawClient& c, const std::vector<std::uint8_t>& request);

// For servers that speak on a raw descriptor: reads until `end` has arrived (an empty
// `end`: until the stream ends), with a 5 s time-out on each read; everything read.
std::string readUntil(int fd, std::string_view end);
// Writes all of data, or stops at the first failure.
void sendAll(int fd, std::string_view data);

}  // namespace zq::testing
