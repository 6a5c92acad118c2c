#pragma once
// The SOCKS5 greeting and CONNECT request as the daemon reads them, and its one reply.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "util/net.h"

namespace zq::zqld {

enum class socksErrc {
  errVer = 1,
  errAuthExtraData,
  errCmd,
  errAddrType,
  errReqExtraData,
};
const boost::system::error_category& socksCategory();
inline error_code make_error_code(socksErrc e) { return {int(e), socksCategory()}; }

// Version 5, succeeded, bound address 0.0.0.0:2115. The only reply ever sent.
inline constexpr std::array<std::uint8_t, 10> kSocksSuccessReply{5, 0, 0, 1, 0, 0, 0, 0, 0x08, 0x43};

struct socksRequest {
  std::vector<std::uint8_t> rawaddr;  // ATYP through DST.PORT, as received
  std::string host;
  std::uint16_t port = 0;
  std::string addr;  // host:port, brackets around a host with a colon
};

// Reads the greeting and answers 05 00 whatever methods were offered.
awaitable<error_code> handShake(tcp::socket& conn);
// Reads the CONNECT request.
awaitable<std::pair<socksRequest, error_code>> getRequest(tcp::socket& conn);

}  // namespace zq::zqld

template <>
struct boost::system::is_error_code_enum<zq::zqld::socksErrc> : std::true_type {};
