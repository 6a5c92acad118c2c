#include "tests/support/dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace zq::testing {

namespace {

constexpr std::uint16_t kTypeA = 1, kTypeAAAA = 28;
constexpr std::uint8_t kNxDomain = 3;

struct Question {
  std::string name;  // lower case, without the final dot
  std::uint16_t type = 0;
  std::size_t end = 0;  // offset just past the question
};

std::optional<Question> parseQuestion(const std::vector<std::uint8_t>& q) {
  // The header is 12 bytes, and bytes 4 and 5 hold the question count, which must be exactly 1.
  if (q.size() < 12 || (q[4] << 8 | q[5]) != 1) return std::nullopt;
  Question out;
  std::size_t i = 12;
  while (i < q.size() && q[i] != 0) {
    std::size_t len = q[i++];
    // A label longer than 63 bytes, a compression pointer included, or a label running past the
    // packet rejects the query.
    if (len > 63 || i + len > q.size()) return std::nullopt;
    if (!out.name.empty()) out.name += '.';
    for (std::size_t k = 0; k < len; ++k) out.name += char(std::tolower(q[i + k]));
    i += len;
  }
  // i sits on the zero byte that ends the name, and four bytes of type and class must follow it.
  // For a name ending at offset 19, the type is bytes 20–21 and end is 24.
  if (i + 5 > q.size()) return std::nullopt;
  out.type = std::uint16_t(q[i + 1] << 8 | q[i + 2]);
  out.end = i + 5;
  return out;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::vector<std::uint8_t> answer(const std::vector<std::uint8_t>& query, const Question& q) {
  const bool known = startsWith(q.name, "fast") || startsWith(q.name, "slow") || startsWith(q.name, "v4only") ||
                     startsWith(q.name, "v6only");
  std::vector<std::uint8_t> rdata;
  // A known name gets a record only for a family its prefix allows; otherwise the reply carries no
  // answer and no error.
  if (q.type == kTypeA && known && !startsWith(q.name, "v6only")) rdata = {127, 0, 0, 1};
  if (q.type == kTypeAAAA && known && !startsWith(q.name, "v4only")) {
    rdata.assign(16, 0);
    rdata[15] = 1;
  }
  std::vector<std::uint8_t> out(query.begin(), query.begin() + std::ptrdiff_t(q.end));
  // Sets the response bit and keeps only the query's recursion-desired bit, clearing the opcode
  // and the other flags.
  out[2] = std::uint8_t(0x80 | (query[2] & 0x01));  // a response, recursion as asked
  // Sets recursion available, with NXDOMAIN only for names outside the known prefixes.
  out[3] = std::uint8_t(0x80 | (known ? 0 : kNxDomain));
  out[6] = 0;
  out[7] = rdata.empty() ? 0 : 1;
  std::fill(out.begin() + 8, out.begin() + 12, 0);
  if (!rdata.empty()) {
    // The answer record: a pointer to the question name at offset 12, the asked type, class IN, a
    // 60 s TTL and the data length.
    const std::uint8_t head[] = {0xC0, 0x0C, std::uint8_t(q.type >> 8), std::uint8_t(q.type), 0, 1, 0, 0, 0, 60,
                                 0, std::uint8_t(rdata.size())};
    out.insert(out.end(), std::begin(head), std::end(head));
    out.insert(out.end(), rdata.begin(), rdata.end());
  }
  return out;
}

}  // namespace

TestDnsServer::TestDnsServer(std::optional<std::chrono::milliseconds> slowDelay) : slowDelay_(slowDelay) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Starting at pid mod 254 spreads concurrent processes over different addresses; every last
  // octet from 1 to 254 is tried in turn.
  const unsigned first = unsigned(getpid()) % 254;
  for (unsigned k = 0; k < 254 && address_.empty(); ++k) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    sa.sin_addr.s_addr = htonl((127u << 24) | (53u << 8) | (1 + (first + k) % 254));
    if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      char text[INET_ADDRSTRLEN];
      address_ = inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    }
  }
  if (address_.empty()) throw std::runtime_error("test DNS server: no free address on port 53");
  thread_ = std::thread([this] { serve(); });
}

TestDnsServer::~TestDnsServer() {
  // serve checks stopping_ after each poll of at most 20 ms, so join returns soon, and the socket
  // is closed only after the thread is done with it.
  stopping_ = true;
  thread_.join();
  close(fd_);
}

int TestDnsServer::queries(const std::string& name) {
  std::lock_guard lock(mu_);
  auto it = counts_.find(name);
  return it == counts_.end() ? 0 : it->second;
}

void TestDnsServer::serve() {
  using clock = std::chrono::steady_clock;
  struct Due {
    clock::time_point at;
    std::vector<std::uint8_t> packet;
    sockaddr_in peer;
  };
  std::vector<Due> due;
  while (!stopping_) {
    auto now = clock::now();
    // Held replies go out on the first pass after their time comes, so one can run up to about one
    // poll interval late.
    for (auto it = due.begin(); it != due.end();) {
      if (it->at > now) {
        ++it;
        continue;
      }
      sendto(fd_, it->packet.data(), it->packet.size(), 0, reinterpret_cast<sockaddr*>(&it->peer), sizeof it->peer);
      it = due.erase(it);
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    std::vector<std::uint8_t> query(1500);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ssize_t n = recvfrom(fd_, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&peer), &len);
    if (n <= 0) continue;
    query.resize(std::size_t(n));
    auto q = parseQuestion(query);
    if (!q) continue;
    ++total_;
    {
      std::lock_guard lock(mu_);
      ++counts_[q->name];
    }
    auto reply = answer(query, *q);
    // A slow name's reply is delayed when a delay is set and otherwise dropped, leaving the
    // client's own time-out to decide.
    if (!startsWith(q->name, "slow")) {
      sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    } else if (slowDelay_) {
      due.push_back({clock::now() + *slowDelay_, std::move(reply), peer});
    }
  }
}

}  // namespace zq::testing
