#pragma once
// The HTTP proxy front end: every request, CONNECT or absolute URI, goes to the selected
// line through the encrypted tunnel, never direct.
#include <memory>
#include <optional>

#include "tessel/allocator.h"
#include "util/http_serv.h"

namespace zq::zqld {

class context;

class CipherProxy : public HTTPHandler {
 public:
  CipherProxy(context* ctx, std::shared_ptr<tessel::Allocator> allocator)
      : context_(ctx), allocator_(std::move(allocator)) {}

  // Dials the line, takes the client connection over, writes the request in proxy form
  // with the token header through a fresh tunnel cipher, then relays both ways until
  // both have ended and closes both connections. Only this first request is rewritten:
  // later bytes on the connection go to the line as the client sent them. A method the
  // tunnel lacks, or no line connection, answers a 500 and takes nothing over.
  awaitable<std::optional<HTTPResponse>> ServeHTTP(HTTPConn& conn) override;

 private:
  context* context_;
  std::shared_ptr<tessel::Allocator> allocator_;  // shared by every request
};

}  // namespace zq::zqld
