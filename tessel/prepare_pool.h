#pragma once
// Where the HTTP proxy front end gets its connection to the selected line's tunnel
// endpoint: one fresh TCP connection per Get, to the address of the moment.
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "util/error.h"
#include "util/net.h"

namespace zq::tessel {

// address → (connection, error); the socket is made on the calling coroutine's executor.
using DialFunc = std::function<awaitable<std::pair<tcp::socket, Error>>(std::string addr)>;

// A plain TCP dial of host:port through the system resolver, with no time-out of its own.
awaitable<std::pair<tcp::socket, Error>> defaultNetDial(std::string addr);

// Address is guarded by the pool's own mutex; nothing else is locked while it is held,
// so it may be taken under the application's lock. Get copies Address under the mutex
// and dials outside it.
class PrepareConnectionPool {
 public:
  // Sockets are made on the executor of the coroutine that calls Get; `ex` is kept for
  // the dial-ahead queue, which the daemon never creates.
  explicit PrepareConnectionPool(net::any_io_executor ex, int prepareSize = 1, DialFunc dial = nullptr);

  // "" clears: no line is selected.
  void SetAddress(std::string addr);
  std::string Address() const;

  // A new connection to Address, owned by the caller, or the dial's error unchanged.
  // An empty Address fails at once with a "missing address" error and dials nothing.
  awaitable<std::pair<tcp::socket, Error>> Get();

  int PrepareSize() const { return prepareSize_; }

 private:
  net::any_io_executor ex_;  // unused while there is no queue
  int prepareSize_;
  DialFunc dial_;
  mutable std::mutex mu_;
  std::string address_;  // guarded by mu_
};

}  // namespace zq::tessel
