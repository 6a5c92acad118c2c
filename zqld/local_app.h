#pragma once
// The daemon's application object: options, listen addresses, app id, the token, the
// line table and the selected line, the listeners and their servers, and the tasks.
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "util/exit_channel.h"
#include "util/http_serv.h"
#include "util/net.h"
#include "util/tcp_server.h"
#include "util/wait_group.h"
#include "zqld/options.h"
#include "zqld/point.h"

namespace zq::zqld {

class context;

class LocalApp {
 public:
  LocalApp(net::io_context& ioc, std::shared_ptr<const localOptions> options, tcp::endpoint proxyAddr,
           tcp::endpoint httpAddr, tcp::endpoint sockAddr, std::string appid);
  ~LocalApp();

  // Builds the shared context, opens the listeners in the order proxy, API, SOCKS5 and
  // starts the four long-running tasks. Fatal when a listener cannot be opened.
  void Main();
  // Closes the listeners, passes the write lock once, closes exitChan and waits for the
  // four tasks. Connections in progress are left alone. Call from outside the runtime.
  void Exit();

  // The lock's four operations; it guards token, points and point.
  void lock() { mu_.lock(); }
  void unlock() { mu_.unlock(); }
  void lock_shared() { mu_.lock_shared(); }
  void unlock_shared() { mu_.unlock_shared(); }

  const localOptions& options() const { return *options_; }
  net::io_context& ioContext() { return ioc_; }
  context& ctx() { return *context_; }

  std::shared_ptr<const localOptions> options_;
  tcp::endpoint ProxyAddr;
  tcp::endpoint HttpAddr;
  tcp::endpoint SockAddr;
  std::string appid;
  // Guarded by the lock.
  std::string token;
  std::string point;
  std::map<std::string, Point> points;

  std::unique_ptr<tcp::acceptor> proxyListener;
  std::unique_ptr<tcp::acceptor> httpListener;
  std::unique_ptr<tcp::acceptor> sockListener;
  std::unique_ptr<HTTPHandler> Proxy;
  std::unique_ptr<HTTPHandler> HTTP;
  std::unique_ptr<TCPHandler> SOCK;
  ExitChannel exitChan;
  WaitGroupWrapper waitGroup;

 private:
  std::unique_ptr<tcp::acceptor> listen(const tcp::endpoint& ep);

  net::io_context& ioc_;
  std::shared_mutex mu_;
  std::unique_ptr<context> context_;
};

// Resolves the three listen addresses (fatal on failure with the resolver's text),
// makes the app id and logs "app with id - %s".
std::unique_ptr<LocalApp> newLocalApp(net::io_context& ioc, std::shared_ptr<const localOptions> options);

}  // namespace zq::zqld
