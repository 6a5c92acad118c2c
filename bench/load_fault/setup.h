#pragma once
// What the script started and hands to the program, and what every check shares.
#include <sys/types.h>

#include <string>

#include "bench/load_fault/echo_server.h"
#include "bench/load_fault/fake_account.h"
#include "bench/load_fault/report.h"
#include "bench/load_fault/socks_relay.h"
#include "util/runtime.h"

namespace zq::loadfault {

struct DaemonUnderTest {
  pid_t pid = 0;
  tcp::endpoint sock;
  std::string http;  // host:port of the local API
};

struct Setup {
  DaemonUnderTest main;     // -auth: the stand-in account service
  DaemonUnderTest account;  // -auth: the fake account service in this program
  DaemonUnderTest limited;  // started with a low descriptor limit
  std::string limitedLog;
  std::string accountService;  // host:port of zq-account
  std::string clientSecret;
  std::string lineCode;
  pid_t linePid = 0;
  std::string lineLog;
  tcp::endpoint fakeAccount;
  std::string sigtermReport;  // the file check 9's figure goes to; the script adds the exit status
  int directRelays = 5000;
  int lineRelays = 1000;
};

struct Bench {
  Runtime& runtime;
  EchoServer& echo;
  FakeAccount& fakeAccount;
  const Setup& setup;
  Report& report;
};

// A relay of `bytes` to the echo server through `d`: by IPv4 literal (direct), or by a
// name the block list sends to the line.
RelayPlan DirectPlan(const Bench& b, const DaemonUnderTest& d, std::uint64_t seed, std::size_t bytes);
RelayPlan LinePlan(const Bench& b, const DaemonUnderTest& d, std::uint64_t seed, std::size_t bytes);

// A few relays through every thread of the daemon: each thread's event loop opens its
// own descriptors at its first connection and keeps them, so counts start after this
// (and after the warm-up's connections have closed).
void WarmUp(const Bench& b, const DaemonUnderTest& d);

// Runs a coroutine on the runtime and waits for its value.
template <class T>
T Sync(Runtime& runtime, awaitable<T> task) {
  return net::co_spawn(runtime.nextContext(), std::move(task), net::use_future).get();
}

double Seconds(Clock::duration d);

}  // namespace zq::loadfault
