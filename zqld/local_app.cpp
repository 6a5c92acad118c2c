/*
 * Builds and runs the daemon's application object. newLocalApp resolves the three listen addresses
 * and makes an id. Main creates the shared context, opens one acceptor per address on its own
 * strand and gives each a server built on that context. It then starts the three accept loops and
 * the refresh timer under waitGroup. Exit closes the acceptors on their own strands, closes
 * exitChan and waits on waitGroup for those four tasks.
 */
#include "zqld/local_app.h"

#include <mutex>

#include "util/host_port.h"
#include "util/log.h"
#include "util/uuid.h"
#include "zqld/cipher_proxy.h"
#include "zqld/context.h"
#include "zqld/http_server.h"
#include "zqld/refresh_timer.h"
#include "zqld/sock_server.h"

namespace zq::zqld {

// token starts as the -token value; later changes to it are made under the lock.
LocalApp::LocalApp(net::io_context& ioc, std::shared_ptr<const localOptions> options, tcp::endpoint proxyAddr,
                   tcp::endpoint httpAddr, tcp::endpoint sockAddr, std::string appid)
    : options_(std::move(options)),
      ProxyAddr(proxyAddr),
      HttpAddr(httpAddr),
      SockAddr(sockAddr),
      appid(std::move(appid)),
      token(options_->Token),
      exitChan(ioc.get_executor()),
      ioc_(ioc) {}

LocalApp::~LocalApp() = default;

std::unique_ptr<LocalApp> newLocalApp(net::io_context& ioc, std::shared_ptr<const localOptions> options) {
  // An address that cannot be resolved is fatal, so the app is never built with only some of its
  // addresses.
  auto resolve = [](const std::string& text) {
    auto [ep, err] = ResolveTCPAddr(text);
    if (err) Fatalf("%s", err.text());
    return ep;
  };
  auto httpAddr = resolve(options->HTTPAddress);
  auto proxyAddr = resolve(options->ProxyAddress);
  auto sockAddr = resolve(options->SOCKAddress);
  std::string id = UUIDHex();
  Logf("app with id - %s", id);
  return std::make_unique<LocalApp>(ioc, std::move(options), proxyAddr, httpAddr, sockAddr, std::move(id));
}

std::unique_ptr<tcp::acceptor> LocalApp::listen(const tcp::endpoint& ep) {
  auto [acceptor, err] = Listen(net::make_strand(ioc_), ep);
  if (err) Fatalf("fatal: listen (%s) failed - %s", EndpointText(ep), err.text());
  return std::move(acceptor);
}

void LocalApp::Main() {
  // The context comes first because each server built below is given its pointer.
  context_ = newContext(this);

  proxyListener = listen(ProxyAddr);
  httpListener = listen(HttpAddr);
  sockListener = listen(SockAddr);

  Proxy = std::make_unique<CipherProxy>(context_.get(), std::make_shared<tessel::Allocator>(32768, 256));
  HTTP = std::make_unique<httpServer>(context_.get());
  SOCK = std::make_unique<sockServer>(context_.get());

  waitGroup.Wrap(proxyListener->get_executor(), HTTPServ(*proxyListener, *Proxy, "proxy"));
  waitGroup.Wrap(httpListener->get_executor(), HTTPServ(*httpListener, *HTTP, "httpd"));
  waitGroup.Wrap(sockListener->get_executor(), TCPServer(*sockListener, *SOCK, "sockd"));
  waitGroup.Wrap(exitChan.strand(), refreshTimer(*this));
}

void LocalApp::Exit() {
  // Each close runs on its listener's strand, where its accept loop runs.
  for (auto* listener : {&proxyListener, &httpListener, &sockListener}) {
    // A listener that is still null, as when Main has not run, is skipped.
    if (!*listener) continue;
    auto& acceptor = **listener;
    net::post(acceptor.get_executor(), [&acceptor] {
      error_code ignored;
      acceptor.close(ignored);
    });
  }
  { std::unique_lock pass(*this); }
  // Just before this, the write lock is taken and released once, which waits for any section then
  // holding the lock to leave.
  exitChan.Close();
  waitGroup.Wait();
}

}  // namespace zq::zqld
