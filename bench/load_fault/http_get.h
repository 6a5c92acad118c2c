#pragma once
// A plain HTTP/1.1 GET on loopback, for the daemon's local API and the account service.
#include <chrono>
#include <string>

#include "util/net.h"

namespace zq::loadfault {

struct HttpAnswer {
  int status = 0;  // 0: no answer
  std::string body;
  std::string failure;  // why there is no answer
};

awaitable<HttpAnswer> HttpGet(std::string hostPort, std::string target, std::chrono::seconds limit);

// The local API's envelope.
struct ApiStatus {
  long long code = 0;  // 0: not an envelope
  std::string text;
};
ApiStatus ReadEnvelope(const std::string& body);

}  // namespace zq::loadfault
