#pragma once
// The retry timing of resolv.conf, which c-ares 1.18 does not read itself (it takes
// nameservers, search, ndots and rotate): "options timeout:N attempts:N", later
// lines winning, then the RES_OPTIONS environment variable, with the system
// resolver's defaults and limits.
#include <string_view>

namespace zq::detail {

struct ResolvTiming {
  int timeoutMs = 5000;  // first try of each server; later rounds double it
  int attempts = 2;      // rounds over the servers
};

ResolvTiming parseResolvTiming(std::string_view resolvConf, std::string_view envOptions);

// From /etc/resolv.conf and RES_OPTIONS.
ResolvTiming systemResolvTiming();

}  // namespace zq::detail
