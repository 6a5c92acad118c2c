/*
 * Serves HTTP answers chosen by the token in the request path, each one wrong in a set way. answer
 * reads up to the end of the headers, picks a case with tokenOf, sends it with send or sendHuge,
 * and then shuts the socket down. The shared held counter tracks connections parked in the silent
 * case.
 */
#include "bench/load_fault/fake_account.h"

#include <string>
#include <vector>

#include "bench/load_fault/accept_loop.h"
#include "util/runtime.h"
#include "util/spawn.h"

namespace zq::loadfault {

namespace {

// Every answer claims status 200 and Connection: close; the caller passes the body length, or a
// larger one to promise bytes that never come.
std::string head(std::size_t contentLength) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(contentLength) +
         "\r\nConnection: close\r\n\r\n";
}

// The token segment of "GET /v0/proxies/<token>/<appid> HTTP/1.1".
std::string tokenOf(const std::string& request) {
  const std::string prefix = "GET /v0/proxies/";
  // A request that does not start with the prefix, or that has no slash after the token, gives an
  // empty token, which falls to the 404 answer.
  if (request.compare(0, prefix.size(), prefix) != 0) return "";
  const auto end = request.find('/', prefix.size());
  return end == std::string::npos ? "" : request.substr(prefix.size(), end - prefix.size());
}

awaitable<void> send(tcp::socket& s, const std::string& bytes) {
  // A write error is dropped, because each answer ends in a close either way.
  auto [ec, n] = co_await net::async_write(s, net::buffer(bytes), asTuple);
  (void)ec;
}

awaitable<void> sendHuge(tcp::socket& s) {
  constexpr std::size_t kSize = 10'000'000;
  const std::string open = R"({"status_code":200,"status_txt":"OK","data":[)";
  const std::string line = R"({"code":"c","name":"n","addr":"127.0.0.1:9","cipher":""},)";
  const std::string close = R"({"code":"z"}]})";
  // Only whole lines fit between the opening and closing parts; the remainder is padded with
  // spaces after the JSON, so the body is exactly kSize bytes.
  const std::size_t lines = (kSize - open.size() - close.size()) / line.size();
  std::string body = open;
  for (std::size_t i = 0; i < lines; ++i) body += line;
  body += close;
  body.append(kSize - body.size(), ' ');
  const std::string bytes = head(body.size()) + body;
  co_await send(s, bytes);  // the client may well hang up before the end
}

awaitable<void> answer(tcp::socket s, std::shared_ptr<std::atomic<int>> held) {
  std::string request;
  std::vector<char> buf(4096);
  // Reads until the blank line that ends the headers, or until at least 64 KiB have come; bytes
  // that arrive with an error are kept before returning.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    auto [ec, n] = co_await s.async_read_some(net::buffer(buf), asTuple);
    request.append(buf.data(), n);
    if (ec) co_return;
  }
  const std::string token = tokenOf(request);
  if (token == "silent") {
    // held counts this connection until the client's side ends the read with an error or end of
    // stream.
    ++*held;
    // Nothing is ever sent; the hold ends when the client gives up.
    for (;;) {
      auto [ec, n] = co_await s.async_read_some(net::buffer(buf), asTuple);
      if (ec) break;
    }
    --*held;
  } else if (token == "not-http") {
    const std::string noise = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 garbage \xff\xfe\r\n\r\n{]";
    co_await send(s, noise);
  } else if (token == "not-json") {
    const std::string body = "<html><body>503 upstream trouble</body></html>";
    const std::string bytes = head(body.size()) + body;
    co_await send(s, bytes);
  } else if (token == "truncated") {
    const std::string body = R"({"status_code":200,"status_txt":"OK","data":[{"code":"x","name":"y","ad)";
    const std::string bytes = head(body.size()) + body;
    co_await send(s, bytes);
  } else if (token == "cut-short") {
    // Content-Length says 4096, but far fewer bytes follow, so the client meets the close in
    // mid-body.
    const std::string bytes = head(4096) + R"({"status_code":200,"status_txt":"OK","data)";
    co_await send(s, bytes);
  } else if (token == "huge") {
    co_await sendHuge(s);
  } else {
    const std::string body = R"({"status_code":404,"status_txt":"unknown fault"})";
    const std::string bytes = head(body.size()) + body;
    co_await send(s, bytes);
  }
  error_code ignored;
  // The send side is shut down before the close, so the client sees an orderly end of stream after
  // the last byte.
  s.shutdown(tcp::socket::shutdown_send, ignored);
  s.close(ignored);
}

}  // namespace

FakeAccount::FakeAccount(net::io_context& context, const tcp::endpoint& listen)
    : acceptor_(std::make_shared<tcp::acceptor>(context, listen)), held_(std::make_shared<std::atomic<int>>(0)) {
  // Named first: a lambda temporary handed to a coroutine is not copied soundly by GCC 12.
  auto serve = [held = held_](tcp::socket s) { return answer(std::move(s), held); };
  Spawn(acceptor_->get_executor(), acceptLoop(acceptor_, serve, "fake account"), "fake account server");
}

}  // namespace zq::loadfault
