// zq-account: a stand-in for the account service, for the tests and the demo.
//
//   zq-account -listen IP:PORT -config FILE [-status N] [-delay MS] [-log]
//
// FILE: {"secret": client secret, "issue": token handed out,
//        "accounts": {token: {"lines": [{"code","name","addr","cipher"}...], "refuse": [codes]}}}
// -status sets the HTTP status of every reply (the envelope still says what happened),
// -delay holds every reply, -log logs each request's path (tokens included: tests only).
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <string_view>

#include "tools/zq-account/account_service.h"
#include "util/host_port.h"
#include "util/log.h"
#include "util/runtime.h"
#include "util/tcp_server.h"

namespace {

constexpr const char* usage = "usage: zq-account -listen IP:PORT -config FILE [-status N] [-delay MS] [-log]\n";

[[noreturn]] void badUsage(const std::string& complaint) {
  std::fprintf(stderr, "zq-account: %s\n%s", complaint.c_str(), usage);
  std::exit(2);
}

std::map<std::string, std::string> parseFlags(int argc, char** argv) {
  std::map<std::string, std::string> flags;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') badUsage("unexpected argument " + std::string(arg));
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    std::string name(arg), value;
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    } else if (name == "log") {
      value = "true";
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      badUsage("flag needs an argument: -" + name);
    }
    if (name != "listen" && name != "config" && name != "status" && name != "delay" && name != "log")
      badUsage("flag provided but not defined: -" + name);
    flags[name] = value;
  }
  return flags;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zq;
  auto flags = parseFlags(argc, argv);
  if (!flags.contains("listen") || !flags.contains("config")) badUsage("-listen and -config are required");

  auto [config, err] = account::LoadConfig(flags["config"]);
  if (err) Fatalf("zq-account: %s", err.text());
  try {
    if (flags.contains("status")) config.httpStatus = unsigned(std::stoul(flags["status"]));
    if (flags.contains("delay")) config.delay = std::chrono::milliseconds(std::stol(flags["delay"]));
  } catch (const std::exception&) {
    badUsage("-status and -delay take numbers");
  }
  if (config.httpStatus < 100 || config.httpStatus > 999) badUsage("-status wants an HTTP status");
  config.logRequests = flags.contains("log") && flags["log"] != "false";

  auto [endpoint, resolveErr] = ResolveTCPAddr(flags["listen"]);
  if (resolveErr) Fatalf("zq-account: %s", resolveErr.text());

  Runtime runtime(2);
  auto [listener, listenErr] = Listen(net::make_strand(runtime.context()), endpoint);
  if (listenErr) Fatalf("zq-account: listen (%s) failed - %s", flags["listen"], listenErr.text());
  account::accountService service(std::move(config));

  net::signal_set signals(runtime.context(), SIGINT, SIGTERM);
  signals.async_wait([&](const error_code&, int) {
    net::post(listener->get_executor(), [&] {
      error_code ignored;
      listener->close(ignored);
    });
  });
  std::promise<void> done;
  net::co_spawn(listener->get_executor(), HTTPServ(*listener, service, "account"),
                [&](std::exception_ptr) { done.set_value(); });
  runtime.Start();
  done.get_future().wait();
  return 0;
}
