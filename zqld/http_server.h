#pragma once
// The local HTTP API: nine exact paths (GET only), and the document root for the rest.
#include <optional>

#include "util/http_serv.h"

namespace zq::zqld {

class context;

class httpServer : public HTTPHandler {
 public:
  explicit httpServer(context* ctx) : context_(ctx) {}
  awaitable<std::optional<HTTPResponse>> ServeHTTP(HTTPConn& conn) override;

 private:
  using Answer = awaitable<std::optional<HTTPResponse>>;
  Answer indexHandler(HTTPConn& conn);
  Answer addHandler(HTTPConn& conn);
  Answer delHandler(HTTPConn& conn);
  Answer listHandler(HTTPConn& conn);
  Answer pacHandler(HTTPConn& conn);
  Answer appidHandler(HTTPConn& conn);
  Answer proxiesHandler(HTTPConn& conn);
  Answer accessSetHandler(HTTPConn& conn);
  Answer accessDelHandler(HTTPConn& conn);

  context* context_;
};

}  // namespace zq::zqld
