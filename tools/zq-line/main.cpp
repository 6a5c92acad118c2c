// zq-line: a stand-in for a line's servers, for the tests and the demo.
//
//   zq-line -listen IP:PORT -token TOKEN [-map HOST:PORT] [-tunnel IP:PORT]
//
// The method and the shared secret come from ZQLD_CIPHER (default "aes-256-cfb") and
// ZQLD_SECRET, as for zqld. -map sends every destination to one address, so that tests
// can name destinations that do not resolve. -tunnel adds the tunnel endpoint when the
// method is one the tunnel knows ("rc4" or "aes-256-cfb"); with any of the other six
// only the stream endpoint runs, as for a daemon deployed with such a method.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "streamcipher/cipher.h"
#include "util/host_port.h"
#include "util/tcp_server.h"
#include "tools/zq-line/stream_endpoint.h"
#include "tools/zq-line/tunnel_endpoint.h"
#include "tessel/cipher.h"
#include "util/log.h"
#include "util/runtime.h"

namespace {

constexpr const char* usage =
    "usage: zq-line -listen IP:PORT -token TOKEN [-map HOST:PORT] [-tunnel IP:PORT]\n"
    "  environment: ZQLD_SECRET (required), ZQLD_CIPHER (default aes-256-cfb)\n";

[[noreturn]] void badUsage(const std::string& complaint) {
  std::fprintf(stderr, "zq-line: %s\n%s", complaint.c_str(), usage);
  std::exit(2);
}

// Flags as zqld takes them: -name value, -name=value, or with two dashes.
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
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      badUsage("flag needs an argument: -" + name);
    }
    if (name != "listen" && name != "token" && name != "map" && name != "tunnel") badUsage("flag provided but not defined: -" + name);
    flags[name] = value;
  }
  return flags;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zq;
  auto flags = parseFlags(argc, argv);
  if (!flags.contains("listen") || !flags.contains("token")) badUsage("-listen and -token are required");

  const char* secret = std::getenv("ZQLD_SECRET");
  if (secret == nullptr || *secret == '\0') Fatalf("zq-line: ZQLD_SECRET is not set");
  const char* method = std::getenv("ZQLD_CIPHER");
  auto [cipher, err] = streamcipher::NewCipher(method && *method ? method : "aes-256-cfb", secret);
  if (err) Fatalf("zq-line: %s", err.text());

  auto [endpoint, addrErr] = ResolveTCPAddr(flags["listen"]);
  if (addrErr) Fatalf("zq-line: -listen: %s", addrErr.text());

  auto config = std::make_shared<line::streamEndpointConfig>();
  config->cipher = cipher;
  config->token = flags["token"];
  if (flags.contains("map")) config->mapTo = flags["map"];

  // One event loop per core, as in the daemon, so that the line is never what a
  // benchmark of the daemon's remote route measures.
  Runtime runtime;
  auto [acceptor, listenErr] = Listen(runtime.executor(), endpoint);
  if (listenErr) Fatalf("zq-line: listen (%s) failed - %s", flags["listen"], listenErr.text());
  Logf("zq-line: listening on %s", EndpointText(acceptor->local_endpoint()));

  std::promise<void> stop;
  net::signal_set signals(runtime.context(), SIGINT, SIGTERM);
  signals.async_wait([&](const error_code&, int) { stop.set_value(); });
  net::co_spawn(runtime.context(), line::serveStream(std::move(*acceptor), config), net::detached);

  auto tunnel = std::make_shared<line::tunnelEndpointConfig>();
  tunnel->method = method && *method ? method : "aes-256-cfb";
  Error tunnelMethodErr = tessel::NewCipher(tunnel->method, secret).second;
  if (flags.contains("tunnel") && tunnelMethodErr) {
    // A method of the stream cipher alone: the stream endpoint serves it without a tunnel.
    Logf("zq-line tunnel: %s; no tunnel endpoint", tunnelMethodErr.text());
  } else if (flags.contains("tunnel")) {
    tunnel->secret = secret;
    tunnel->token = config->token;
    tunnel->mapTo = config->mapTo;
    auto [tunnelAddr, tunnelAddrErr] = ResolveTCPAddr(flags["tunnel"]);
    if (tunnelAddrErr) Fatalf("zq-line: -tunnel: %s", tunnelAddrErr.text());
    auto [tunnelAcceptor, tunnelErr] = Listen(runtime.executor(), tunnelAddr);
    if (tunnelErr) Fatalf("zq-line: listen (%s) failed - %s", flags["tunnel"], tunnelErr.text());
    Logf("zq-line tunnel: listening on %s", EndpointText(tunnelAcceptor->local_endpoint()));
    net::co_spawn(runtime.context(), line::serveTunnel(std::move(*tunnelAcceptor), tunnel), net::detached);
  }
  runtime.Start();
  stop.get_future().wait();
  // Relays in progress are cut by the end of the process, as the daemon's are.
  std::fflush(nullptr);
  std::_Exit(0);
}
