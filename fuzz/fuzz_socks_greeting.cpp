// The SOCKS5 greeting as a client sends it, in the pieces the input chooses. The
// daemon answers 05 00 exactly when the greeting is whole, and then has read the
// greeting and nothing after it.
#include <optional>

#include "fuzz/socket_feed.h"
#include "zqld/socks_protocol.h"

namespace zq {
namespace {

using fuzz::check;

}  // namespace
}  // namespace zq

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zq;
  fuzz::SplitInput in = fuzz::splitInput(data, size);
  net::io_context io;
  fuzz::SocketPair pair = fuzz::makeSocketPair(io);
  const error_code ec = fuzz::readFed(io, pair, in.chunks, zqld::handShake(pair.server));

  const std::string_view b = in.stream;
  const std::string reply = fuzz::drain(pair.client);
  const std::size_t leftover = fuzz::unread(pair.server);
  const std::optional<std::size_t> need = b.size() >= 2 ? std::optional(2 + std::uint8_t(b[1])) : std::nullopt;

  if (!ec) {
    check(b[0] == 5 && need && b.size() >= *need);
    check(reply == std::string_view("\x05\x00", 2));
    check(leftover == b.size() - *need);
    return 0;
  }
  check(reply.empty());
  if (ec == zqld::socksErrc::errVer) {
    check(need && b[0] != 5);
  } else if (ec == zqld::socksErrc::errAuthExtraData) {
    check(need && b[0] == 5 && b.size() > *need);
  } else {
    check(ec == net::error::eof && (!need || (b[0] == 5 && b.size() < *need)));
  }
  // A greeting that arrives whole in one piece has one answer only.
  if (need && b[0] == 5 && in.chunks.size() == 1) {
    check(b.size() == *need ? !ec : b.size() > *need ? ec == zqld::socksErrc::errAuthExtraData : ec == net::error::eof);
  }
  if (need && b[0] == 5 && b.size() == *need) check(!ec);
  return 0;
}
