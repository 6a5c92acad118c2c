/*
 * Reads a SOCKS5 greeting and CONNECT request from a socket and reports protocol faults as "socks"
 * error codes. handShake runs first on a connection: it reads the greeting, accepts it whatever
 * methods are listed and answers with no authentication. getRequest then reads the request, keeps
 * its address bytes as sent and decodes host, port and host:port.
 */
#include "zqld/socks_protocol.h"

#include "util/host_port.h"

namespace zq::zqld {

namespace {

class SocksCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "socks"; }
  std::string message(int e) const override {
    // Codes outside socksErrc fall through to the generic "socks error".
    switch (socksErrc(e)) {
      case socksErrc::errVer:
        return "socks version not supported";
      case socksErrc::errAuthExtraData:
        return "socks authentication get extra data";
      case socksErrc::errCmd:
        return "socks command not supported";
      case socksErrc::errAddrType:
        return "socks addr type not supported";
      case socksErrc::errReqExtraData:
        return "socks request get extra data";
    }
    return "socks error";
  }
};

// Each buffer is one byte larger than the longest message: 2 + 255 method bytes for the greeting,
// 4 + 1 + 255 + 2 for a domain request. A client that sends more in the same read can then be
// caught.
constexpr std::size_t kGreetingBuffer = 258;
constexpr std::size_t kRequestBuffer = 263;
constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kConnect = 1;
enum : std::uint8_t { typeIPv4 = 1, typeDomain = 3, typeIPv6 = 4 };

}  // namespace

const boost::system::error_category& socksCategory() {
  static const SocksCategory category;
  return category;
}

awaitable<error_code> handShake(tcp::socket& conn) {
  std::array<std::uint8_t, kGreetingBuffer> buf;
  // The first read takes whatever has arrived, as long as it includes at least the version and the
  // method count.
  auto [ec, n] = co_await net::async_read(conn, net::buffer(buf), net::transfer_at_least(2), asTuple);
  if (ec) co_return ec;
  if (buf[0] != kVersion) co_return socksErrc::errVer;
  // With two methods listed, msgLen is 4; fewer bytes read are completed below, and more are
  // rejected.
  std::size_t msgLen = std::size_t(buf[1]) + 2;
  if (n > msgLen) co_return socksErrc::errAuthExtraData;
  if (n < msgLen) {
    auto [rest, m] = co_await net::async_read(conn, net::buffer(buf.data() + n, msgLen - n), asTuple);
    if (rest) co_return rest;
  }
  static constexpr std::uint8_t kNoAuth[2] = {kVersion, 0};
  auto [werr, w] = co_await net::async_write(conn, net::buffer(kNoAuth), asTuple);
  co_return werr;
}

awaitable<std::pair<socksRequest, error_code>> getRequest(tcp::socket& conn) {
  std::array<std::uint8_t, kRequestBuffer> buf;
  socksRequest req;
  // Five bytes cover the header and the first address byte, which for a domain is its length.
  auto [ec, n] = co_await net::async_read(conn, net::buffer(buf), net::transfer_at_least(5), asTuple);
  if (ec) co_return std::pair{std::move(req), ec};
  if (buf[0] != kVersion) co_return std::pair{std::move(req), error_code(socksErrc::errVer)};
  if (buf[1] != kConnect) co_return std::pair{std::move(req), error_code(socksErrc::errCmd)};

  std::size_t reqLen = 0;
  switch (buf[3]) {
    case typeIPv4:
      reqLen = 4 + 4 + 2;
      break;
    case typeDomain:
      // An 11-byte domain gives 4 + 1 + 11 + 2 = 18.
      reqLen = 4 + 1 + std::size_t(buf[4]) + 2;
      break;
    case typeIPv6:
      reqLen = 4 + 16 + 2;
      break;
    default:
      co_return std::pair{std::move(req), error_code(socksErrc::errAddrType)};
  }
  if (n > reqLen) co_return std::pair{std::move(req), error_code(socksErrc::errReqExtraData)};
  if (n < reqLen) {
    auto [rest, m] = co_await net::async_read(conn, net::buffer(buf.data() + n, reqLen - n), asTuple);
    if (rest) co_return std::pair{std::move(req), rest};
  }

  // rawaddr keeps the address type, address and port bytes exactly as received, for the remote
  // dial.
  req.rawaddr.assign(buf.begin() + 3, buf.begin() + reqLen);
  switch (buf[3]) {
    case typeIPv4: {
      net::ip::address_v4::bytes_type b;
      std::copy_n(buf.begin() + 4, 4, b.begin());
      req.host = net::ip::address_v4(b).to_string();
      break;
    }
    case typeDomain:
      // The domain bytes are copied as sent, with no check on their characters.
      req.host.assign(reinterpret_cast<const char*>(buf.data()) + 5, buf[4]);
      break;
    default: {
      net::ip::address_v6::bytes_type b;
      std::copy_n(buf.begin() + 4, 16, b.begin());
      req.host = net::ip::address_v6(b).to_string();
      break;
    }
  }
  // The port is big-endian: bytes 0x01 0xBB give 443.
  req.port = std::uint16_t(buf[reqLen - 2] << 8 | buf[reqLen - 1]);
  req.addr = JoinHostPort(req.host, std::to_string(req.port));
  co_return std::pair{std::move(req), error_code()};
}

}  // namespace zq::zqld
