// zqld: the local proxy daemon.
#include <cstdio>
#include <future>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "util/runtime.h"
#include "util/spawn.h"
#include "zqld/flags.h"
#include "zqld/local_app.h"
#include "zqld/options.h"

using namespace zq;
using namespace zq::zqld;

namespace {

// std::_Exit skips destructors and atexit handlers and does not flush, so the standard streams and
// every C stream are flushed first; the runtime and the app are never torn down.
[[noreturn]] void exitNow(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

// Minutes as nanoseconds, saturated so that a huge -update cannot overflow.
Duration updateInterval(int64_t minutes) {
  // A minute is 60e9 nanoseconds, so limit is the largest minute count whose nanoseconds fit an
  // int64, about 153,722,867; beyond it the result saturates at Duration::max() or min().
  constexpr int64_t limit = std::numeric_limits<int64_t>::max() / 60'000'000'000LL;
  if (minutes > limit) return Duration::max();
  if (minutes < -limit) return Duration::min();
  return std::chrono::minutes(minutes);
}

// Waits for SIGINT or SIGTERM and wakes the main task once; later signals are absorbed.
awaitable<void> signalWatcher(net::signal_set& signals, std::promise<void>& exitChan) {
  co_await signals.async_wait(asTuple);
  exitChan.set_value();
  // A promise's value can be set only once, so later signals are just waited for again and never
  // reach set_value.
  for (;;) co_await signals.async_wait(asTuple);
}

}  // namespace

int main(int argc, char** argv) {
  std::string optProxyAddress, optHTTPAddress, optAUTHAddress, optHTMLDocRoot, optToken, optSOCKAddress,
      optGeoIPFile;
  int64_t optUpdateMinute = 0;
  bool optVersion = false;

  flag::FlagSet flags(argc > 0 ? argv[0] : "zqld");
  flags.String("proxy", &optProxyAddress, kDefaultProxyAddress, "proxy server listening addr");
  flags.String("http", &optHTTPAddress, kDefaultHTTPAddress, "http server listening addr");
  flags.String("auth", &optAUTHAddress, defaultAuthAddress(), "auth server listening addr");
  flags.String("root", &optHTMLDocRoot, ".", "html document root path");
  flags.String("token", &optToken, "", "if remote server authorized token");
  flags.Int64("update", &optUpdateMinute, kDefaultUpdateMinutes, "update interval (minute)");
  flags.Bool("v", &optVersion, false, "version of the zqld");
  flags.String("sock", &optSOCKAddress, kDefaultSOCKAddress, "sock server listening addr");
  flags.String("geo", &optGeoIPFile, kDefaultGeoIPFile, "geo ip data file path");

  // args leaves out the program name; an argc of 0 gives an empty list.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Any parse outcome other than ok exits with status 2.
  if (flags.Parse(args, std::cerr) != flag::FlagSet::Outcome::ok) exitNow(2);

  if (optVersion) {
    std::cout << kVersion << "\n";
    exitNow(0);
  }
  // An empty -auth prints the usage line and the defaults, then exits with status 0.
  if (optAUTHAddress.empty()) {
    std::cout << "usage: zqld\n";
    std::cout.flush();
    flags.PrintDefaults(std::cerr);
    exitNow(0);
  }

  Runtime runtime;
  runtime.Start();

  std::promise<void> exitChan;
  // SIGINT and SIGTERM are caught from here on, before the app opens its listeners.
  net::signal_set signals(runtime.context(), SIGINT, SIGTERM);
  Spawn(runtime.executor(), signalWatcher(signals, exitChan), "signal watcher");

  auto options = std::make_shared<localOptions>(newLocalOptions());
  options->ProxyAddress = optProxyAddress;
  options->HTTPAddress = optHTTPAddress;
  options->AUTHAddress = optAUTHAddress;
  options->HTMLDocRoot = optHTMLDocRoot;
  options->Token = optToken;
  // A zero or negative -update is kept as it is; the refresh timer then never ticks.
  options->UpdateInterval = updateInterval(optUpdateMinute);
  options->SOCKAddress = optSOCKAddress;
  options->GeoIPFile = optGeoIPFile;

  auto app = newLocalApp(runtime.context(), options);
  app->Main();

  // main blocks here until the watcher sees the first SIGINT or SIGTERM.
  exitChan.get_future().wait();
  app->Exit();
  // Relays still in progress are cut by the end of the process, not waited for.
  exitNow(0);
}
