#pragma once
// Starts zqld on loopback ports chosen by the system and finds its addresses in its log.
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace zq::testing {

inline constexpr const char* kTestSecret = "0123456789abcdef0123456789abcdef";

struct Daemon {
  std::unique_ptr<Process> process;
  std::string proxy, http, sock;  // "127.0.0.1:port"

  // Sends SIGTERM and returns the exit status.
  std::optional<int> stop();
};

// argv after the program: defaults are -proxy/-http/-sock on 127.0.0.1:0 and -root the
// build's document root; `extra` comes after them, so it wins.
Daemon startDaemon(std::vector<std::string> extra = {}, ProcessOptions options = {});

// Port of "host:port".
int portOf(const std::string& addr);
// A loopback port that was free a moment ago.
int freePort();

}  // namespace zq::testing
