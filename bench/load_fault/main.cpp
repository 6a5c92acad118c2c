// zq-load-fault: load and fault checks of running zqld daemons, all on loopback. The
// script scripts/load-fault.sh starts the daemons, the account service and the line,
// and hands their addresses and process ids over:
//
//   zq-load-fault --main-pid P --main-sock A --main-http A --account-service A
//                 --client-secret S --line-code C --line-pid P --line-log F
//                 --fake-pid P --fake-sock A --fake-http A --fake-account A
//                 --limited-pid P --limited-sock A --limited-http A --limited-log F
//                 --sigterm-report F [--direct-relays N] [--line-relays N]
//                 [--only relays,trickle,silent,replies,limit,line-kill,sigterm]
//
// line-kill needs relays in the same run: that check signs in and takes the line.
//
// Prints "PASS <check>: <figure>" or "FAIL <check>: <reason>" per check (the script
// prints the SIGTERM check's line, as it holds the exit status) and exits 1 if any failed.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "bench/load_fault/checks.h"
#include "bench/load_fault/fake_account.h"
#include "util/host_port.h"

using namespace zq;
using namespace zq::loadfault;

namespace {

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "zq-load-fault: %s (see the head of bench/load_fault/main.cpp)\n", why.c_str());
  std::exit(2);
}

tcp::endpoint endpointOf(const std::string& text) {
  auto [ep, err] = ResolveTCPAddr(text);
  if (err) usage("bad address " + text);
  return ep;
}

DaemonUnderTest daemonOf(std::map<std::string, std::string>& flags, const std::string& name) {
  DaemonUnderTest d;
  d.pid = pid_t(std::stol(flags[name + "-pid"]));
  d.sock = endpointOf(flags[name + "-sock"]);
  d.http = flags[name + "-http"];
  return d;
}

// Whether `name` is one of the comma-separated names of `list`.
bool listed(const std::string& list, std::string_view name) {
  std::string_view rest = list;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    if (rest.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> flags;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name.rfind("--", 0) != 0) usage("unexpected argument " + name);
    flags[name.substr(2)] = argv[i + 1];
  }
  for (const char* required : {"main-pid", "main-sock", "main-http", "account-service", "client-secret", "line-code",
                               "line-pid", "line-log", "fake-pid", "fake-sock", "fake-http", "fake-account",
                               "limited-pid", "limited-sock", "limited-http", "limited-log", "sigterm-report"}) {
    if (!flags.contains(required)) usage(std::string("missing --") + required);
  }
  // A peer that hangs up mid-write must give an error, not end the program.
  std::signal(SIGPIPE, SIG_IGN);

  Setup setup;
  try {
    setup.main = daemonOf(flags, "main");
    setup.account = daemonOf(flags, "fake");
    setup.limited = daemonOf(flags, "limited");
    setup.linePid = pid_t(std::stol(flags["line-pid"]));
    if (flags.contains("direct-relays")) setup.directRelays = std::stoi(flags["direct-relays"]);
    if (flags.contains("line-relays")) setup.lineRelays = std::stoi(flags["line-relays"]);
  } catch (const std::exception&) {
    usage("process ids and counts are numbers");
  }
  setup.accountService = flags["account-service"];
  setup.clientSecret = flags["client-secret"];
  setup.lineCode = flags["line-code"];
  setup.lineLog = flags["line-log"];
  setup.limitedLog = flags["limited-log"];
  setup.fakeAccount = endpointOf(flags["fake-account"]);
  setup.sigtermReport = flags["sigterm-report"];

  // Fewer threads than the daemon: the load must not starve the process it measures.
  Runtime runtime(4);
  runtime.Start();
  EchoServer echo(runtime.context());
  FakeAccount fake(runtime.context(), setup.fakeAccount);
  Report report;
  const Bench bench{runtime, echo, fake, setup, report};

  // In this order: the line and the main daemon go last, the line only after the relay
  // checks have signed in.
  const std::pair<const char*, void (*)(const Bench&)> checks[] = {
      {"relays", CheckRelaysAndDescriptors},
      {"trickle", CheckTrickle},
      {"silent", CheckSilentAccount},
      {"replies", CheckBadAccountReplies},
      {"limit", CheckDescriptorLimit},
      {"line-kill", CheckLineKilled},
      {"sigterm", CheckSigterm},
  };
  const std::string only = flags["only"];
  // line-kill's relays go through the line that the relays check signs in for.
  if (listed(only, "line-kill") && !listed(only, "relays")) usage("--only line-kill needs relays before it");
  const auto t0 = Clock::now();
  for (const auto& [name, check] : checks) {
    if (only.empty() || listed(only, name)) {
      check(bench);
    } else if (check == CheckSigterm) {
      std::ofstream(setup.sigtermReport) << "skipped\n";
    }
  }
  std::fprintf(stderr, "zq-load-fault: %d checks, %d failed, %.0f s\n", report.checks(), report.failures(),
               Seconds(Clock::now() - t0));
  std::fflush(nullptr);
  // Relays of failed checks may still hold tasks; they are not waited for.
  std::_Exit(report.failures() == 0 ? 0 : 1);
}
