/*
 * Makes one HTTP/1.1 GET over TCP to an IP address literal with Beast and returns the status and
 * body. Every failing step returns status 0, with failure naming that step. ReadEnvelope pulls
 * status_code and status_txt from a JSON body without throwing.
 */
#include "bench/load_fault/http_get.h"

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "util/host_port.h"

namespace zq::loadfault {

namespace beast = boost::beast;
namespace http = beast::http;

awaitable<HttpAnswer> HttpGet(std::string hostPort, std::string target, std::chrono::seconds limit) {
  HttpAnswer answer;
  auto [hp, splitErr] = SplitHostPort(hostPort);
  error_code ec;
  // Only IP literals are accepted; a host name fails here and ends as a bad address.
  auto address = net::ip::make_address(hp.host, ec);
  if (splitErr || ec) {
    answer.failure = "bad address " + hostPort;
    co_return answer;
  }
  const tcp::endpoint endpoint(address, std::uint16_t(std::stoi(hp.port)));
  beast::tcp_stream stream(co_await net::this_coro::executor);
  // A single expiry covers connect, write and read together, so the whole exchange must end within
  // limit.
  stream.expires_after(limit);
  if (auto [e] = co_await stream.async_connect(endpoint, asTuple); e) {
    answer.failure = "connect: " + e.message();
    co_return answer;
  }
  http::request<http::empty_body> req(http::verb::get, target, 11);
  req.set(http::field::host, hostPort);
  req.keep_alive(false);
  if (auto [e, n] = co_await http::async_write(stream, req, asTuple); e) {
    answer.failure = "write: " + e.message();
    co_return answer;
  }
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Bodies of up to 64 MiB are read; Beast's default response limit of 8 MB is smaller than the
  // fake account's 10 MB answer.
  parser.body_limit(64 << 20);
  if (auto [e, n] = co_await http::async_read(stream, buffer, parser, asTuple); e) {
    answer.failure = "read: " + e.message();
    co_return answer;
  }
  answer.status = int(parser.get().result_int());
  answer.body = std::move(parser.get().body());
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  co_return answer;
}

ApiStatus ReadEnvelope(const std::string& body) {
  ApiStatus s;
  // With exceptions off, bad input parses to a discarded value that is not an object, so code
  // stays 0.
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object()) return s;
  auto code = j.find("status_code");
  auto text = j.find("status_txt");
  // A status_code that is not an integer, e.g. "200" as a string, leaves code at 0.
  if (code != j.end() && code->is_number_integer()) s.code = code->get<long long>();
  if (text != j.end() && text->is_string()) s.text = text->get<std::string>();
  return s;
}

}  // namespace zq::loadfault
