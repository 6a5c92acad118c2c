/*
 * Runs one coroutine per accepted connection, each reading a request head, asking the handler for
 * an answer and writing it, repeating while the request asks for keep-alive. A handler that
 * returns nullopt owns the socket from then on. Any unread body is drained before the next
 * request. HEAD gets only the header a GET would get, and the socket is shut down for sending and
 * closed when the loop ends.
 */
#include "util/http_serv.h"

#include <boost/beast/core/error.hpp>

#include "util/detail/accept_retry.h"
#include "util/log.h"
#include "util/spawn.h"

namespace zq {

namespace beast = boost::beast;

namespace {

// Heads over 1 MiB fail to parse, and the peer then gets a 400; bodies have no limit.
constexpr std::uint32_t kHeaderLimit = 1 << 20;

// A 304 may carry Content-Length only as the length of the representation it stands
// for, and 1xx and 204 never: such an answer has no body, so it goes without one.
bool withoutBody(http::status s) {
  return http::to_status_class(s) == http::status_class::informational || s == http::status::no_content ||
         s == http::status::not_modified;
}

awaitable<void> serveConnection(tcp::socket socket, HTTPHandler& handler) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);
    auto [ec, n] = co_await http::async_read_header(socket, buffer, parser, asTuple);
    if (ec) {
      // A peer that closes, resets or is aborted ends the connection quietly; any other read
      // error, such as a malformed head, gets a 400 before closing.
      if (ec != http::error::end_of_stream && ec != net::error::eof && ec != net::error::connection_reset &&
          ec != net::error::operation_aborted) {
        auto bad = TextResponse(http::status::bad_request, "400 Bad Request");
        bad.keep_alive(false);
        co_await http::async_write(socket, bad, asTuple);
      }
      break;
    }
    HTTPConn conn{socket, buffer, parser};
    auto response = co_await handler.ServeHTTP(conn);
    // The socket is left to the handler, so this coroutine neither shuts it down nor closes it.
    if (!response) co_return;  // taken over
    if (!parser.is_done()) {
      // Drain the body the handler did not want, so the next request starts clean.
      if (auto bodyErr = co_await conn.readBody()) break;
    }
    // Keep-alive and the HTTP version come from the request, whatever the handler set.
    bool keepAlive = parser.get().keep_alive();
    response->version(parser.get().version());
    response->keep_alive(keepAlive);
    if (parser.get().method() == http::verb::head) {
      // The answer a GET would get, without its body.
      if (!withoutBody(response->result())) response->content_length(response->body().size());
      http::response_serializer<http::string_body> head(*response);
      auto [herr, hn] = co_await http::async_write_header(socket, head, asTuple);
      if (herr || !keepAlive) break;
      continue;
    }
    response->prepare_payload();
    // Removes any Content-Length left on a status that carries no body.
    if (withoutBody(response->result())) response->erase(http::field::content_length);
    auto [werr, wn] = co_await http::async_write(socket, *response, asTuple);
    if (werr || !keepAlive) break;
  }
  error_code ignored;
  // Shutting down sending before closing lets the peer see an orderly end after the last response.
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace

awaitable<error_code> HTTPConn::readBody() {
  auto [ec, n] = co_await http::async_read(socket, buffer, parser, asTuple);
  co_return ec;
}

HTTPResponse TextResponse(http::status status, std::string body, unsigned version) {
  HTTPResponse res{status, version};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = std::move(body) + "\n";
  return res;
}

awaitable<std::optional<HTTPResponse>> NotFoundHandler::ServeHTTP(HTTPConn&) {
  co_return TextResponse(http::status::not_found, "404 page not found");
}

awaitable<void> HTTPServ(tcp::acceptor& listener, HTTPHandler& handler, std::string protoName) {
  detail::AcceptLoopTexts texts{std::move(protoName), false, "ERROR: http.Serve() - %s", false};
  co_await detail::acceptLoop(listener, texts, [&handler](tcp::socket conn) {
    auto ex = conn.get_executor();
    // Each connection runs in its own task on the socket's executor, so a slow client delays no
    // other.
    Spawn(ex, serveConnection(std::move(conn), handler), "http connection");
  });
}

}  // namespace zq
