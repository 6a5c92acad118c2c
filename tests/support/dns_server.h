#pragma once
// A DNS server for tests, on UDP port 53 of a loopback address of its own (the first
// free one of 127.0.53.1 to 127.0.53.254), so tests running side by side do not meet.
// Its zone, by the name's first label:
//   fast...     A 127.0.0.1 and AAAA ::1, at once
//   v4only...   A 127.0.0.1 only      v6only...  AAAA ::1 only
//   slow...     as fast, after the slow delay, or never
//   anything else: NXDOMAIN, at once
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zq::testing {

using namespace std::chrono_literals;

class TestDnsServer {
 public:
  // slowDelay: how long "slow" names wait; none: they are never answered.
  explicit TestDnsServer(std::optional<std::chrono::milliseconds> slowDelay = 3s);
  ~TestDnsServer();
  TestDnsServer(const TestDnsServer&) = delete;
  TestDnsServer& operator=(const TestDnsServer&) = delete;

  const std::string& address() const { return address_; }
  // Queries that asked for `name` (any type), counted as they arrive.
  int queries(const std::string& name);
  int totalQueries() const { return total_.load(); }

 private:
  void serve();

  int fd_ = -1;
  std::string address_;
  std::optional<std::chrono::milliseconds> slowDelay_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> total_{0};
  std::mutex mu_;
  std::map<std::string, int> counts_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace zq::testing
