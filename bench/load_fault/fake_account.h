#pragma once
// An account service that misbehaves on purpose. The token of /v0/proxies/<token>/<appid>
// picks the fault:
//   silent     accepts, reads the request, never answers
//   not-http   answers bytes that are no HTTP at all, then closes
//   not-json   a 200 whose body is no JSON
//   truncated  a 200 whose whole body is the front half of an envelope
//   cut-short  a 200 that promises 4096 body bytes, sends 40 and closes
//   huge       a 200 with a valid envelope of 10 MB
#include <atomic>
#include <memory>

#include "util/net.h"

namespace zq::loadfault {

class FakeAccount {
 public:
  FakeAccount(net::io_context& context, const tcp::endpoint& listen);
  // Requests that reached the silent case and are still held.
  int silentHeld() const { return held_->load(); }

 private:
  std::shared_ptr<tcp::acceptor> acceptor_;
  std::shared_ptr<std::atomic<int>> held_;
};

}  // namespace zq::loadfault
