/*
 * Hands out one freshly dialled connection per Get, to whatever address was set last. The address
 * is copied under the mutex and the dial runs outside it, through either the injected DialFunc or
 * the default dial, which splits host and port and goes through the system resolver.
 */
#include "tessel/prepare_pool.h"

#include "util/dial.h"
#include "util/host_port.h"

namespace zq::tessel {

awaitable<std::pair<tcp::socket, Error>> defaultNetDial(std::string addr) {
  auto ex = co_await net::this_coro::executor;
  auto [hp, err] = SplitHostPort(addr);
  // A malformed address keeps the split error's code; its text gets a "dial tcp <addr>:" prefix so
  // it reads like a dial failure.
  if (err) co_return std::pair{tcp::socket(ex), Error(err.code(), "dial tcp " + addr + ": " + err.text())};
  co_return co_await Dial(hp.host, hp.port);
}

PrepareConnectionPool::PrepareConnectionPool(net::any_io_executor ex, int prepareSize, DialFunc dial)
    : ex_(std::move(ex)), prepareSize_(prepareSize), dial_(std::move(dial)) {}

void PrepareConnectionPool::SetAddress(std::string addr) {
  std::lock_guard lock(mu_);
  address_ = std::move(addr);
}

std::string PrepareConnectionPool::Address() const {
  std::lock_guard lock(mu_);
  return address_;
}

awaitable<std::pair<tcp::socket, Error>> PrepareConnectionPool::Get() {
  auto ex = co_await net::this_coro::executor;
  // A prepareSize below 1 fails every Get before the address is even looked at.
  if (prepareSize_ < 1) {
    co_return std::pair{tcp::socket(ex), Error::Text("PrepareConnectionPool.Prepare abnormal result")};
  }
  // A copy of the moment: the dial never sees half of a change.
  std::string addr = Address();
  if (addr.empty()) {
    co_return std::pair{tcp::socket(ex), Error(net::error::invalid_argument, "dial tcp: missing address")};
  }
  // Two plain co_awaits: GCC 12 miscompiles a conditional between two awaitables.
  if (dial_) co_return co_await dial_(std::move(addr));
  co_return co_await defaultNetDial(std::move(addr));
}

}  // namespace zq::tessel
