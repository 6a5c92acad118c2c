#pragma once
// "host:port" and "[v6-host]:port" as the daemon's and the lines' addresses are written.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zq::streamcipher {

// The host (brackets removed) and the port, or nullopt when either is missing or the
// host holds a colon outside brackets.
std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view address);

// The reverse: brackets around a host that holds a colon.
std::string joinHostPort(std::string_view host, std::string_view port);

}  // namespace zq::streamcipher
