#pragma once
// The daemon's HTTP/1.1 server: one task per connection, keep-alive, no time-outs,
// and a way for a handler to take the connection over (the HTTP proxy does).
#include <optional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "util/net.h"

namespace zq {

namespace http = boost::beast::http;
using HTTPRequest = http::request<http::string_body>;
using HTTPResponse = http::response<http::string_body>;

// One connection as a handler sees it. The parser has read the request's head; the
// buffer may already hold bytes that follow it.
struct HTTPConn {
  tcp::socket& socket;
  boost::beast::flat_buffer& buffer;
  http::request_parser<http::string_body>& parser;

  // Reads the request's body into parser.get().body().
  awaitable<error_code> readBody();
};

class HTTPHandler {
 public:
  virtual ~HTTPHandler() = default;
  // Answers one request, or returns nullopt when it took the connection over (it then
  // owns the socket's further use and closes it).
  virtual awaitable<std::optional<HTTPResponse>> ServeHTTP(HTTPConn& conn) = 0;
};

// A handler that answers every request with a plain 404.
class NotFoundHandler : public HTTPHandler {
 public:
  awaitable<std::optional<HTTPResponse>> ServeHTTP(HTTPConn& conn) override;
};

// A plain-text response: "text/plain; charset=utf-8", the body and a line feed.
HTTPResponse TextResponse(http::status status, std::string body, unsigned version = 11);

// Serves `handler` on `listener` until the listener is closed.
awaitable<void> HTTPServ(tcp::acceptor& listener, HTTPHandler& handler, std::string protoName);

}  // namespace zq
