/*
 * Splits and joins host:port strings, putting brackets around hosts that contain colons.
 */
#include "streamcipher/hostport.h"

namespace zq::streamcipher {

std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view address) {
  // The last colon splits, so "[::1]:80" gives "::1" and "80", while an unbracketed "::1:80" is
  // refused below.
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of("[]:") != std::string_view::npos) {
    return std::nullopt;
  }
  // An empty host passes (":80" gives "" and "80"); only an empty port fails.
  if (port.empty()) return std::nullopt;
  return std::pair(std::string(host), std::string(port));
}

std::string joinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos)
    out.append("[").append(host).append("]");
  else
    out.append(host);
  return out.append(":").append(port);
}

}  // namespace zq::streamcipher
