#include "bench/load_fault/setup.h"

#include <thread>

#include "bench/load_fault/batch.h"

namespace zq::loadfault {

namespace {
// Listed with /addblock during sign-in and mapped to 127.0.0.1 by the private hosts file.
constexpr const char* kLineName = "loop.test";
}  // namespace

RelayPlan DirectPlan(const Bench& b, const DaemonUnderTest& d, std::uint64_t seed, std::size_t bytes) {
  RelayPlan p;
  p.socks = d.sock;
  p.destination = {"127.0.0.1", b.echo.port()};
  p.seed = seed;
  p.bytes = bytes;
  return p;
}

RelayPlan LinePlan(const Bench& b, const DaemonUnderTest& d, std::uint64_t seed, std::size_t bytes) {
  RelayPlan p = DirectPlan(b, d, seed, bytes);
  p.destination.host = kLineName;
  return p;
}

void WarmUp(const Bench& b, const DaemonUnderTest& d) {
  std::vector<RelayPlan> plans;
  for (int i = 0; i < 64; ++i) plans.push_back(DirectPlan(b, d, 90'000'000 + std::uint64_t(i), 4096));
  Batch warm(b.runtime, std::move(plans), false);
  warm.wait(std::chrono::seconds(30));
  // The daemon closes its side a moment after the client's.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace zq::loadfault
