#pragma once
// The block list: the domain names that go through a line, as an in-memory set with
// an expiry per entry. Keys are taken exactly as given (the empty text included).
#include <chrono>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/net.h"

namespace zq::zqld {

class BlockList {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = Clock::duration;
  using TimePoint = Clock::time_point;
  // Tests pass their own clock to move time without sleeping.
  using NowFunc = std::function<TimePoint()>;

  explicit BlockList(NowFunc now = &Clock::now);

  // Found when the key is stored and has not expired.
  bool Lookup(std::string_view key) const;
  // Inserts the key or replaces it together with its expiry; no ttl means never expires.
  void Set(std::string key, std::optional<Duration> ttl = std::nullopt);
  // Inserts the key without expiry unless a live entry has it; false changes nothing.
  bool AddIfAbsent(std::string key);
  void Delete(std::string_view key);
  // A copy of every stored key, expired-but-unswept ones included, in no order.
  std::vector<std::string> List() const;
  // Removes the expired entries; returns how many.
  size_t Sweep();

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // nullopt: never expires.
  using Entries = std::unordered_map<std::string, std::optional<TimePoint>, Hash, std::equal_to<>>;

  // Expired only once the expiry moment lies in the past.
  static bool live(const std::optional<TimePoint>& expiry, TimePoint now) { return !expiry || now <= *expiry; }

  NowFunc now_;
  mutable std::shared_mutex mu_;  // guards entries_
  Entries entries_;
};

// Lifetime of an entry learned by the SOCKS5 front end.
inline constexpr std::chrono::seconds kLearnedTTL{600};
inline constexpr std::chrono::seconds kSweepPeriod{180};

// Sweeps `list` every `period`, forever (until its timer is cancelled or the
// io_context stops). The list must outlive the loop.
awaitable<void> sweepLoop(BlockList& list, BlockList::Duration period = kSweepPeriod);
// Spawns sweepLoop detached on `ex`.
void startSweeper(net::any_io_executor ex, BlockList& list, BlockList::Duration period = kSweepPeriod);

}  // namespace zq::zqld
