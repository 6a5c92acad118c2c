/*
 * Stores keys with optional expiries in a map guarded by a shared mutex: lookups and listing take
 * it shared, changes take it exclusively. The clock is read before locking. Expired entries stay
 * in the map until Sweep removes them, and a detached coroutine calls Sweep periodically.
 */
#include "zqld/block_list.h"

#include <mutex>

namespace zq::zqld {

BlockList::BlockList(NowFunc now) : now_(std::move(now)) {}

bool BlockList::Lookup(std::string_view key) const {
  // The time is taken before the lock, so the lock is held only for the map lookup.
  TimePoint now = now_();
  std::shared_lock lock(mu_);
  auto it = entries_.find(key);
  // An entry whose expiry equals now still counts as found.
  return it != entries_.end() && live(it->second, now);
}

void BlockList::Set(std::string key, std::optional<Duration> ttl) {
  std::optional<TimePoint> expiry;
  // The ttl is counted from this call's clock reading; no ttl stores nullopt, which never expires.
  if (ttl) expiry = now_() + *ttl;
  std::unique_lock lock(mu_);
  entries_.insert_or_assign(std::move(key), expiry);
}

bool BlockList::AddIfAbsent(std::string key) {
  TimePoint now = now_();
  std::unique_lock lock(mu_);
  auto [it, inserted] = entries_.try_emplace(std::move(key), std::nullopt);
  if (inserted) return true;
  // A live key is left untouched. An expired one that was not yet swept is revived below without
  // expiry, and true is returned.
  if (live(it->second, now)) return false;
  it->second = std::nullopt;
  return true;
}

void BlockList::Delete(std::string_view key) {
  std::unique_lock lock(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end()) entries_.erase(it);
}

std::vector<std::string> BlockList::List() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> keys;
  keys.reserve(entries_.size());
  for (const auto& entry : entries_) keys.push_back(entry.first);
  return keys;
}

size_t BlockList::Sweep() {
  TimePoint now = now_();
  std::unique_lock lock(mu_);
  // Returns erase_if's count of removed entries.
  return std::erase_if(entries_, [now](const auto& entry) { return !live(entry.second, now); });
}

awaitable<void> sweepLoop(BlockList& list, BlockList::Duration period) {
  net::steady_timer timer(co_await net::this_coro::executor);
  for (;;) {
    timer.expires_after(period);
    auto [ec] = co_await timer.async_wait(asTuple);
    // A timer error ends the loop for good; a failed wait is never retried.
    if (ec) co_return;
    list.Sweep();
  }
}

void startSweeper(net::any_io_executor ex, BlockList& list, BlockList::Duration period) {
  // Detached: no one awaits the loop, and it runs on ex until its timer is cancelled or the
  // context stops.
  net::co_spawn(ex, sweepLoop(list, period), net::detached);
}

}  // namespace zq::zqld
