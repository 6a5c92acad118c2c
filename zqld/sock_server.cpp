#include "zqld/sock_server.h"

#include <mutex>
#include <shared_mutex>

#include "streamcipher/conn.h"
#include "streamcipher/pipe.h"
#include "util/dial.h"
#include "util/log.h"
#include "util/parse_host.h"
#include "zqld/context.h"
#include "zqld/local_app.h"
#include "zqld/socks_protocol.h"

namespace zq::zqld {

using streamcipher::PipeReport;
using streamcipher::PipeBoth;

namespace {

enum class Route { direct, remote, probe };

// The key a destination is learned under: its last three labels, else its last two,
// else (an IPv4 literal) the host itself.
const std::string& learnedKey(const std::string& host, const HostClass& hc) {
  if (!hc.dm2.empty()) return hc.dm2;
  if (!hc.dm1.empty()) return hc.dm1;
  return host;
}

}  // namespace

bool sockServer::listed(const std::string& host, const HostClass& hc) const {
  const BlockList& blocks = *context_->blocks;
  // An empty dm1 or dm2 is never looked up, so an empty key cannot catch every short name.
  return blocks.Lookup(host) || (!hc.dm1.empty() && blocks.Lookup(hc.dm1)) ||
         (!hc.dm2.empty() && blocks.Lookup(hc.dm2));
}

awaitable<void> sockServer::Handle(tcp::socket client) {
  // The relay reads and writes without waiting first; setting the mode once here spares
  // the greeting's read another system call to set it.
  error_code modeErr;
  client.non_blocking(true, modeErr);
  if (error_code err = co_await handShake(client)) {
    Logf("socks handshake: %s", err.message());
    co_return;
  }
  auto [req, reqErr] = co_await getRequest(client);
  if (reqErr) {
    Logf("socks request: %s", reqErr.message());
    co_return;
  }
  if (auto [err, n] = co_await net::async_write(client, net::buffer(kSocksSuccessReply), asTuple); err) {
    Logf("socks confirm: %s", err.message());
    co_return;
  }

  HostClass hc = ParseHost(req.host);
  std::string point, token;
  {
    std::shared_lock lock(*context_->app);
    point = context_->app->point;
    token = context_->app->token;
  }

  // One look-up serves the China test and the dial after it.
  std::vector<net::ip::address> found;
  bool inChina = false;
  if (!point.empty()) std::tie(inChina, found) = co_await context_->AtChinaFound(hc.host);
  Route route = Route::probe;
  if (point.empty() || inChina) {
    route = Route::direct;
  } else if (listed(hc.host, hc)) {
    route = Route::remote;
  } else if (hc.isPrivate) {
    route = Route::direct;
  }

  const std::string port = std::to_string(req.port);
  if (route == Route::direct) {
    auto [dest, err] = co_await DialFound(req.host, port, std::move(found));
    if (err) {
      Logf("socks local dial: %s", err.text());
      co_return;
    }
    co_await PipeBoth(client, dest);
    co_return;
  }

  if (route == Route::probe) {
    auto [dest, err] = co_await DialFound(req.host, port, std::move(found), context_->app->options().BlockTimeout);
    if (!err) {
      BlockList& blocks = *context_->blocks;
      const std::string& key = learnedKey(hc.host, hc);
      // A destination that resets or answers nothing is learned for later connections.
      co_await PipeBoth(client, dest, [&](const error_code& relayErr, std::size_t count) {
        if (relayErr == net::error::connection_reset || count == 0) blocks.Set(key, kLearnedTTL);
      });
      co_return;
    }
    Logf("dial timeout failed: %s %s", req.addr, err.text());
    context_->blocks->Set(learnedKey(hc.host, hc), kLearnedTTL);
  }

  auto [line, err] = co_await streamcipher::DialWithRawAddr(std::move(req.rawaddr), point, token,
                                                            context_->cipher->Copy());
  if (err) {
    Logf("socks remote dial: %s", err.text());
    co_return;
  }
  co_await PipeBoth(client, *line);
}

}  // namespace zq::zqld
