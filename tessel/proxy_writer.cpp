/*
 * Rebuilds a client's request head as proxy-form text and writes it through a CipherConn, followed
 * by any body bytes already read. requestTarget chooses the request line and the Host value, and
 * proxyAppendHeader then writes Host, User-Agent, the framing lines, the remaining client headers
 * and the extra headers, in that order. WriteProxyAppendHeader puts the head and the read-ahead
 * into one buffer, so a single encrypt and a single write cover both.
 */
#include "tessel/proxy_writer.h"

#include <algorithm>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <cctype>
#include <string_view>
#include <vector>

namespace zq::tessel {

namespace http = boost::beast::http;

namespace {

struct target {
  std::string line;  // the request target as written
  std::string host;  // empty: take the client's Host header
};

// "scheme://" with a scheme of RFC 3986 letters; its length up to the authority, or 0.
std::size_t schemeEnd(std::string_view t) {
  if (t.empty() || !std::isalpha(static_cast<unsigned char>(t[0]))) return 0;
  std::size_t i = 1;
  while (i < t.size() && (std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '+' || t[i] == '-' || t[i] == '.'))
    ++i;
  return t.substr(i, 3) == "://" ? i : 0;
}

target requestTarget(const RequestHead& r) {
  std::string_view t = r.target();
  if (std::size_t s = schemeEnd(t)) {
    std::string scheme(t.substr(0, s));
    // Only the scheme is lowered ("HTTP" becomes "http"); the authority keeps its case.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    std::string_view rest = t.substr(s + 3);
    std::size_t authEnd = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authEnd);
    // User info never goes on the request line; clients send it as a header.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view pathQuery = rest.substr(authEnd);
    pathQuery = pathQuery.substr(0, pathQuery.find('#'));
    std::string line = scheme + "://" + std::string(authority);
    if (pathQuery.empty() || pathQuery[0] != '/') line += '/';
    line += pathQuery;
    return {std::move(line), std::string(authority)};
  }
  // Authority-form CONNECT: "h:443" gives both line and host "h:443"; "h:443/p" gives line "/p"
  // and host "h:443".
  if (r.method() == http::verb::connect && (t.empty() || t[0] != '/')) {
    // "host:port/path": the path goes on the request line, the host:port into Host.
    std::size_t slash = t.find('/');
    if (slash == std::string_view::npos) return {std::string(t), std::string(t)};
    return {std::string(t.substr(slash)), std::string(t.substr(0, slash))};
  }
  // An empty target becomes "/", and Host is taken from the client's header.
  if (t.empty()) return {"/", ""};
  return {std::string(t), ""};
}

bool hasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    std::size_t comma = std::min(list.find(','), list.size());
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    // Items are trimmed of blanks and compared case-insensitively; an empty item from ",," never
    // matches a real token.
    if (boost::beast::iequals(item, token)) return true;
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
  return false;
}

// A value never ends its line early: CR and LF become blanks.
void headerLine(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ");
  for (char c : value) out += (c == '\r' || c == '\n') ? ' ' : c;
  out.append("\r\n");
}

}  // namespace

std::string proxyAppendHeader(const RequestHead& r, const Header* extraHeaders) {
  target t = requestTarget(r);
  std::string_view method = r.method_string();
  // An empty method string is sent as GET.
  if (method.empty()) method = "GET";

  std::string out;
  out.reserve(512);
  out.append(method).append(" ").append(t.line).append(" HTTP/1.1\r\n");

  if (t.host.empty()) {
    auto host = r.find(http::field::host);
    // With no Host header at all, an empty Host line is still written.
    t.host = host == r.end() ? std::string() : std::string(host->value());
  }
  headerLine(out, "Host", t.host);

  if (auto ua = r.find(http::field::user_agent); ua == r.end()) {
    headerLine(out, "User-Agent", defaultUserAgent);
  } else if (!ua->value().empty()) {
    headerLine(out, "User-Agent", ua->value());
  }

  // Framing. The body travels as the client sent it, so its framing lines go as sent.
  bool connectionClose = false, connectionKeepAlive = false;
  for (auto range = r.equal_range(http::field::connection); range.first != range.second; ++range.first) {
    connectionClose = connectionClose || hasToken(range.first->value(), "close");
    connectionKeepAlive = connectionKeepAlive || hasToken(range.first->value(), "keep-alive");
  }
  // An HTTP/1.0 client without keep-alive wants the connection closed after the answer.
  if (r.version() < 11 && !connectionKeepAlive && !connectionClose) headerLine(out, "Connection", "close");
  bool chunked = false;
  // Every Transfer-Encoding line is copied, and any one of them, whatever its value, counts as
  // chunked, so Content-Length is then dropped.
  for (auto range = r.equal_range(http::field::transfer_encoding); range.first != range.second; ++range.first) {
    headerLine(out, "Transfer-Encoding", range.first->value());
    chunked = true;
  }
  if (!chunked) {
    if (auto length = r.find(http::field::content_length); length != r.end())
      headerLine(out, "Content-Length", length->value());
  } else {
    // Trailer lines are kept only along with a Transfer-Encoding, since only chunked bodies can
    // carry trailers.
    for (auto range = r.equal_range(http::field::trailer); range.first != range.second; ++range.first)
      headerLine(out, "Trailer", range.first->value());
  }

  // Headers already written above are skipped here; Connection and the other hop-by-hop headers go
  // out as the client sent them.
  for (const auto& field : r) {
    switch (field.name()) {
      case http::field::host:
      case http::field::user_agent:
      case http::field::content_length:
      case http::field::transfer_encoding:
      case http::field::trailer:
        continue;
      default:
        headerLine(out, field.name_string(), field.value());
    }
  }

  // Extra headers come after the client's own, their names in ascending map order.
  if (extraHeaders != nullptr) {
    for (const auto& [name, values] : extraHeaders->entries())
      for (const auto& value : values) headerLine(out, name, value);
  }
  out.append("\r\n");
  return out;
}

awaitable<Error> WriteProxyAppendHeader(CipherConn& w, const RequestHead& r, const Header* extraHeaders,
                                        std::span<const std::uint8_t> readAhead) {
  std::string head = proxyAppendHeader(r, extraHeaders);
  std::vector<std::uint8_t> out;
  out.reserve(head.size() + readAhead.size());
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), readAhead.begin(), readAhead.end());
  // Write encrypts out in place, so the local copy keeps the caller's readAhead unchanged; the
  // byte count is ignored.
  auto [err, n] = co_await w.Write(out);
  co_return Error(err);
}

}  // namespace zq::tessel
