#pragma once
// One relayed connection through a SOCKS5 front end to the echo server: greeting,
// CONNECT, then the pattern sent and its echo checked byte by byte, both ways at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "util/net.h"

namespace zq::loadfault {

using Clock = std::chrono::steady_clock;

// Where the CONNECT asks to go: an IPv4 literal (sent as one) or a name.
struct Destination {
  std::string host;
  std::uint16_t port = 0;
};

struct RelayPlan {
  tcp::endpoint socks;
  Destination destination;
  std::uint64_t seed = 0;
  std::size_t bytes = 65536;  // pattern bytes to send, seed included; 0: until `stop`
  std::size_t chunk = 16384;
  std::chrono::milliseconds pace{0};  // pause after each chunk
  std::chrono::seconds limit{60};     // the whole relay, handshake included
  // Shared by a batch: relays count themselves in `settled` once the handshake is done
  // (either way) and wait for `go` before sending; `stop` ends unbounded relays.
  std::atomic<int>* settled = nullptr;
  const std::atomic<bool>* go = nullptr;
  const std::atomic<bool>* stop = nullptr;
  std::atomic<int>* streaming = nullptr;  // counts relays whose first echoed byte came
};

struct RelayResult {
  bool handshake = false;  // the SOCKS5 answers came
  bool complete = false;   // every byte sent came back, unchanged
  bool streaming = false;  // at least one echoed byte came back
  std::string failure;     // what ended it early
  std::size_t sent = 0;
  std::size_t received = 0;
  std::size_t mismatchAt = static_cast<std::size_t>(-1);  // stream offset of the first wrong byte
  std::uint64_t sentHash = 0;
  std::uint64_t receivedHash = 0;
  Clock::duration took{};         // connect (or release from the gate) to the last echoed byte
  Clock::time_point firstByte{};  // when the first echoed byte came
  Clock::time_point ended{};      // when the relay gave up or finished
};

awaitable<RelayResult> RunRelay(RelayPlan plan);

// The CONNECT request for a destination.
std::string SocksConnectRequest(const Destination& d);

}  // namespace zq::loadfault
