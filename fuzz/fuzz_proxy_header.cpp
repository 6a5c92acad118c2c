// A client's request head as the HTTP proxy front end parses it, written again in proxy
// form with the line's token header. Whatever the head and the token hold, the result is
// one request head: a request line, header lines with no CR or LF inside, a blank line,
// and it parses back with the token intact (CR and LF turned to blanks).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http.hpp>

#include "fuzz/check.h"
#include "tessel/proxy_writer.h"

namespace zq {
namespace {

namespace http = boost::beast::http;

using fuzz::check;

constexpr std::uint32_t kHeaderLimit = 1 << 20;

// A byte that a parser accepts inside a field value (RFC 9110 field-vchar, SP, HTAB).
bool valueByte(unsigned char c) { return c == '\t' || c == ' ' || (c > 0x20 && c != 0x7f); }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> lines(std::string_view head) {
  std::vector<std::string_view> out;
  for (std::size_t end; (end = head.find("\r\n")) != std::string_view::npos; head.remove_prefix(end + 2)) {
    out.push_back(head.substr(0, end));
  }
  check(head.empty());  // the head ends with CRLF
  return out;
}

}  // namespace
}  // namespace zq

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zq;
  std::string_view input(reinterpret_cast<const char*>(data), size);

  http::request_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.eager(false);
  boost::beast::error_code ec;
  std::size_t used = parser.put(net::buffer(input.data(), input.size()), ec);
  if (ec || !parser.is_header_done()) return 0;
  const auto& request = parser.get();

  // What follows the head stands for the token, which comes from outside too.
  std::string token(input.substr(used, 256));
  tessel::Header extra;
  extra.Set("X-MRV-TOKEN", token);
  const std::string head = tessel::proxyAppendHeader(request, &extra);

  check(head.ends_with("\r\n\r\n"));
  std::vector<std::string_view> all = lines(head);
  check(all.size() >= 3 && all.back().empty());
  for (std::string_view line : all) check(line.find_first_of("\r\n") == std::string_view::npos);
  std::string_view requestLine = all.front();
  std::size_t first = requestLine.find(' '), last = requestLine.rfind(' ');
  check(first != std::string_view::npos && first > 0 && last > first + 1);
  check(requestLine.substr(0, first) == request.method_string());
  check(requestLine.substr(last) == " HTTP/1.1");
  check(requestLine.substr(first + 1, last - first - 1).find(' ') == std::string_view::npos);
  for (std::size_t i = 1; i + 1 < all.size(); ++i) {
    std::size_t colon = all[i].find(": ");
    check(colon != std::string_view::npos && colon > 0);
  }
  check(all[1].starts_with("Host: "));

  // A value byte that no parser takes (NUL, other controls) only makes the line server
  // refuse the request, so the parse-back needs a token of value bytes.
  std::string expectedToken;
  for (unsigned char c : token) expectedToken += (c == '\r' || c == '\n') ? ' ' : char(c);
  for (unsigned char c : expectedToken) {
    if (!valueByte(c)) return 0;
  }
  http::request_parser<http::empty_body> again;
  again.header_limit(kHeaderLimit);
  again.eager(false);
  std::size_t reread = again.put(net::buffer(head.data(), head.size()), ec);
  check(!ec && again.is_header_done() && reread == head.size());
  const auto& written = again.get();
  check(written.method_string() == request.method_string());
  std::size_t fields = 0;
  for (auto it = written.begin(); it != written.end(); ++it) ++fields;
  check(fields == all.size() - 2);
  // The line's token comes after any header of the same name the client sent.
  std::string_view lastToken;
  bool found = false;
  for (auto range = written.equal_range("X-Mrv-Token"); range.first != range.second; ++range.first) {
    lastToken = range.first->value();
    found = true;
  }
  check(found && trimmed(lastToken) == trimmed(expectedToken));
  return 0;
}
