#include "tests/support/servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace zq::testing {

LoopbackServer::LoopbackServer(std::function<void(int)> serve) : serve_(std::move(serve)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(listenFd_, 128) != 0) {
    throw std::runtime_error("test server cannot listen");
  }
  socklen_t len = sizeof sa;
  // sin_port was 0 at bind; getsockname fills in the chosen port.
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  // shutdown makes the blocked accept4 fail, and stopping_ is already true, so acceptLoop returns.
  shutdown(listenFd_, SHUT_RDWR);
  acceptor_.join();
  close(listenFd_);
  // Only the acceptor touched workers_, and it has been joined; a worker still inside serve_ holds
  // this up, up to 10 s for the echo servers.
  for (auto& w : workers_) w.join();
}

void LoopbackServer::acceptLoop() {
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // EINTR retries unless stopping; any other error ends accepting.
      if (stopping_ || errno != EINTR) return;
      continue;
    }
    ++accepted_;
    workers_.emplace_back([this, fd] {
      serve_(fd);
      close(fd);
    });
  }
}

namespace {
void echoUntilEnd(int fd) {
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  // Bounded: a client that goes quiet for 10 s is dropped.
  while (poll(&p, 1, 10000) > 0) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    if (write(fd, buf, size_t(n)) != n) return;
  }
}
}  // namespace

// Returned as a prvalue, which C++17 builds in place, so the deleted copy is never needed and the
// acceptor's captured this stays valid.
LoopbackServer LoopbackServer::echo() { return LoopbackServer(echoUntilEnd); }
LoopbackServer LoopbackServer::closeAtOnce() {
  // The worker closes the connection as soon as it is accepted.
  return LoopbackServer([](int) {});
}
LoopbackServer LoopbackServer::greetThenEcho(std::string greeting) {
  return LoopbackServer([greeting](int fd) {
    if (write(fd, greeting.data(), greeting.size()) != ssize_t(greeting.size())) return;
    echoUntilEnd(fd);
  });
}

RawClient::RawClient(const std::string& addr) {
  auto colon = addr.rfind(':');
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(std::stoi(addr.substr(colon + 1))));
  inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // On failure fd_ is -1 and connected() returns false.
  if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) close(fd_);
}

void RawClient::send(const std::vector<std::uint8_t>& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; sending stops
    // silently.
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += size_t(n);
  }
}

void RawClient::send(const std::string& text) { send(std::vector<std::uint8_t>(text.begin(), text.end())); }

std::vector<std::uint8_t> RawClient::recv(std::size_t n, std::chrono::milliseconds timeout) {
  std::vector<std::uint8_t> out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out.size() < n) {
    // The time left is worked out again on each pass, so timeout bounds the whole call, not each
    // read.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) break;
    std::uint8_t buf[4096];
    // Reads no more than is still missing, so later bytes stay in the socket for the next call.
    ssize_t got = read(fd_, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

bool RawClient::closedByPeer(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, int(timeout.count())) <= 0) return false;
  std::uint8_t b;
  // Readable with a byte means not closed, and that byte is consumed.
  return read(fd_, &b, 1) <= 0;
}

void RawClient::shutdownWrite() { shutdown(fd_, SHUT_WR); }

std::vector<std::uint8_t> socksConnectDomain(const std::string& host, std::uint16_t port) {
  // Version 5, command 1, reserved 0, address type 3, a length byte, the name, then the port high
  // byte first: "a.b" and port 80 give 05 01 00 03 03 'a' '.' 'b' 00 50.
  std::vector<std::uint8_t> r(host.size() + 7);
  r[0] = 5, r[1] = 1, r[2] = 0, r[3] = 3, r[4] = std::uint8_t(host.size());
  std::copy(host.begin(), host.end(), r.begin() + 5);
  r[host.size() + 5] = std::uint8_t(port >> 8);
  r[host.size() + 6] = std::uint8_t(port);
  return r;
}

std::vector<std::uint8_t> socksConnectIPv4(const std::string& ip, std::uint16_t port) {
  in_addr a{};
  inet_pton(AF_INET, ip.c_str(), &a);
  auto* b = reinterpret_cast<const std::uint8_t*>(&a.s_addr);
  // Address type 1; s_addr is in network order, so its bytes come in dotted order.
  return {5, 1, 0, 1, b[0], b[1], b[2], b[3], std::uint8_t(port >> 8), std::uint8_t(port)};
}

bool socksConnect(RawClient& c, const std::vector<std::uint8_t>& request) {
  c.send(std::vector<std::uint8_t>{5, 1, 0});
  // The greeting offers only method 0, which the server must pick.
  if (c.recv(2) != std::vector<std::uint8_t>{5, 0}) return false;
  c.send(request);
  // The whole 10-byte reply must match: success, address type 1, an all-zero address and the port
  // bytes shown.
  return c.recv(10) == std::vector<std::uint8_t>{5, 0, 0, 1, 0, 0, 0, 0, 0x08, 0x43};
}

std::string readUntil(int fd, std::string_view end) {
  timeval tv{5, 0};
  // The time-out stays set on fd after the call; a timed-out read returns -1 and ends the loop.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string in;
  char buf[4096];
  // An empty end would match at once, so it is tested separately and means reading to end of
  // stream.
  while (end.empty() || in.find(end) == std::string::npos) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, std::size_t(n));
  }
  return in;
}

void sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    // Stops at the first error or zero-byte send, with what was sent so far.
    if (n <= 0) return;
    data.remove_prefix(std::size_t(n));
  }
}

}  // namespace zq::testing
