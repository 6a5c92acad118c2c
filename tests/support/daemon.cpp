/*
 * Starts the zqld binary on loopback ports chosen by the system and reads its proxy, httpd and
 * sockd addresses back from its stderr. stop sends SIGTERM and waits up to 10 s for the exit
 * status. portOf and freePort are small address helpers for the tests.
 */
#include "tests/support/daemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace zq::testing {

Daemon startDaemon(std::vector<std::string> extra, ProcessOptions options) {
  std::vector<std::string> argv{binPath("zqld"), "-proxy=127.0.0.1:0", "-http=127.0.0.1:0", "-sock=127.0.0.1:0",
                                "-root=" + docRoot()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  // The test secret is only a default; a ZQLD_SECRET from the caller is kept.
  if (!options.env.count("ZQLD_SECRET")) options.env["ZQLD_SECRET"] = kTestSecret;
  Daemon d;
  d.process = std::make_unique<Process>(argv, options);
  for (const char* name : {"proxy", "httpd", "sockd"}) {
    d.process->waitForStderr(std::string(name) + ": listening on ", 10s);
  }
  // The three lines come in no fixed order; wait until the last has been written whole.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  std::string log;
  while (std::chrono::steady_clock::now() < deadline) {
    log = d.process->stderrText();
    d.proxy = listeningAddress(log, "proxy");
    d.http = listeningAddress(log, "httpd");
    d.sock = listeningAddress(log, "sockd");
    // Stops once all three addresses are found and the log ends in a newline, so the last line was
    // read whole. The log cannot be empty here, so back() is valid.
    if (!d.proxy.empty() && !d.http.empty() && !d.sock.empty() && log.back() == '\n') break;
    if (!d.process->running()) break;
    std::this_thread::sleep_for(5ms);
  }
  return d;
}

std::optional<int> Daemon::stop() {
  process->signal(SIGTERM);
  return process->wait(10s);
}

int portOf(const std::string& addr) {
  auto colon = addr.rfind(':');
  return colon == std::string::npos ? -1 : std::stoi(addr.substr(colon + 1));
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  // The socket is closed to free the port, which also means another process may take it first.
  close(fd);
  return ntohs(sa.sin_port);
}

}  // namespace zq::testing
