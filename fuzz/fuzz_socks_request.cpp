// The SOCKS5 CONNECT request, in the pieces the input chooses. A request that parses
// says exactly what the bytes say (address as received, host, port, host:port), and
// the daemon has read the request and nothing after it.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "fuzz/socket_feed.h"
#include "zqld/socks_protocol.h"

namespace zq {
namespace {

using fuzz::check;

// The request's whole length from its first five bytes; none for an unknown type.
std::optional<std::size_t> requestLength(std::string_view b) {
  switch (b[3]) {
    case 1:
      return 4 + 4 + 2;
    case 3:
      return 4 + 1 + std::size_t(std::uint8_t(b[4])) + 2;
    case 4:
      return 4 + 16 + 2;
    default:
      return std::nullopt;
  }
}

void checkParsed(const zqld::socksRequest& req, std::string_view b, std::size_t need) {
  check(req.rawaddr.size() == need - 3 && std::memcmp(req.rawaddr.data(), b.data() + 3, need - 3) == 0);
  check(req.port == (std::uint8_t(b[need - 2]) << 8 | std::uint8_t(b[need - 1])));
  if (b[3] == 1) {
    char dotted[16];
    std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", std::uint8_t(b[4]), std::uint8_t(b[5]), std::uint8_t(b[6]),
                  std::uint8_t(b[7]));
    check(req.host == dotted);
  } else if (b[3] == 3) {
    check(req.host == b.substr(5, std::uint8_t(b[4])));
  } else {
    unsigned char bytes[16];
    check(::inet_pton(AF_INET6, req.host.c_str(), bytes) == 1 && std::memcmp(bytes, b.data() + 4, 16) == 0);
  }
  const std::string port = std::to_string(req.port);
  const bool bracketed = req.host.find(':') != std::string::npos;
  check(req.addr == (bracketed ? "[" + req.host + "]:" + port : req.host + ":" + port));
}

}  // namespace
}  // namespace zq

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zq;
  fuzz::SplitInput in = fuzz::splitInput(data, size);
  net::io_context io;
  fuzz::SocketPair pair = fuzz::makeSocketPair(io);
  const auto [req, ec] = fuzz::readFed(io, pair, in.chunks, zqld::getRequest(pair.server));

  const std::string_view b = in.stream;
  const std::size_t leftover = fuzz::unread(pair.server);
  check(fuzz::drain(pair.client).empty());  // the reply is the caller's to send

  if (b.size() < 5) {
    check(ec == net::error::eof);
    return 0;
  }
  if (b[0] != 5) {
    check(ec == zqld::socksErrc::errVer);
    return 0;
  }
  if (b[1] != 1) {
    check(ec == zqld::socksErrc::errCmd);
    return 0;
  }
  std::optional<std::size_t> need = requestLength(b);
  if (!need) {
    check(ec == zqld::socksErrc::errAddrType);
    return 0;
  }
  if (!ec) {
    check(b.size() >= *need && leftover == b.size() - *need);
    checkParsed(req, b, *need);
  } else if (ec == zqld::socksErrc::errReqExtraData) {
    check(b.size() > *need);
  } else {
    check(ec == net::error::eof && b.size() < *need);
  }
  if (b.size() == *need) check(!ec);
  if (in.chunks.size() == 1 && b.size() > *need) check(ec == zqld::socksErrc::errReqExtraData);
  return 0;
}
