/*
 * Percent-decodes URL text and splits a request target into its path and its query pairs.
 * NewReqParams chains SplitTarget and ParseQuery, then takes the body from the connection's parser
 * under a size cap. It returns an Error together with the params it has built so far.
 */
#include "util/req_params.h"

namespace zq {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::pair<std::string, Error> unescape(std::string_view s, bool plusIsBlank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // The check i + 2 >= size rejects an escape cut off at the end: "a%4" (size 3, i=1) fails,
      // and substr(i, 3) then shows only the "%4" that remains.
      if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) {
        std::string_view bad = s.substr(i, 3);
        return {std::string(), Error::Text("invalid URL escape \"" + std::string(bad) + "\"")};
      }
      // Any byte value can result, including "%00" as a zero char.
      out.push_back(char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return {std::move(out), Error()};
}

}  // namespace

std::pair<std::string, Error> QueryUnescape(std::string_view s) { return unescape(s, true); }
std::pair<std::string, Error> PathUnescape(std::string_view s) { return unescape(s, false); }

std::pair<QueryValues, Error> ParseQuery(std::string_view rawQuery) {
  QueryValues values;
  while (!rawQuery.empty()) {
    // ";" separates like "&", so "a=1;b=2" yields two pairs.
    size_t end = rawQuery.find_first_of("&;");
    std::string_view pair = rawQuery.substr(0, end);
    rawQuery = end == std::string_view::npos ? std::string_view() : rawQuery.substr(end + 1);
    // Skips the empty pairs from "a=1&&b=2" or from a trailing "&".
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto [key, keyErr] = QueryUnescape(pair.substr(0, eq));
    if (keyErr) return {QueryValues(), keyErr};
    // A pair without "=" gets an empty value, so "flag" maps to {""}. A repeated key appends its
    // values in order.
    auto [value, valueErr] = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (valueErr) return {QueryValues(), valueErr};
    values[std::move(key)].push_back(std::move(value));
  }
  return {std::move(values), Error()};
}

std::pair<std::string_view, std::string_view> SplitTarget(std::string_view target) {
  if (auto scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
    auto slash = target.find_first_of("/?", scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  auto q = target.find('?');
  if (q == std::string_view::npos) return {target, std::string_view()};
  return {target.substr(0, q), target.substr(q + 1)};
}

std::pair<std::string, Error> ReqParams::Get(const std::string& key) const {
  auto it = Values.find(key);
  // A key whose vector is empty also counts as missing here, while GetAll returns that empty
  // vector without an error.
  if (it == Values.end() || it->second.empty()) return {std::string(), Error::Text("key not in query params")};
  return {it->second.front(), Error()};
}

std::pair<std::vector<std::string>, Error> ReqParams::GetAll(const std::string& key) const {
  auto it = Values.find(key);
  if (it == Values.end()) return {{}, Error::Text("key not in query params")};
  return {it->second, Error()};
}

awaitable<std::pair<ReqParams, Error>> NewReqParams(HTTPConn& req) {
  ReqParams params;
  auto [path, rawQuery] = SplitTarget(req.parser.get().target());
  auto [values, err] = ParseQuery(rawQuery);
  if (err) co_return std::pair{std::move(params), err};
  params.Values = std::move(values);

  // A declared length over the cap fails before anything is read. A body without Content-Length is
  // held to the cap by body_limit instead.
  if (auto length = req.parser.content_length(); length && *length > kMaxParamsBody) {
    co_return std::pair{std::move(params), Error::Text("http: request body too large")};
  }
  // The parser may already hold the whole message. Only otherwise is the rest read, and an
  // over-long body then ends as a read error.
  if (!req.parser.is_done()) {
    req.parser.body_limit(kMaxParamsBody);
    if (error_code ec = co_await req.readBody()) {
      co_return std::pair{std::move(params), Error(ec, "read request body: " + ec.message())};
    }
  }
  // Moves the body out of the parser rather than copying it.
  params.Body = std::move(req.parser.get().body());
  co_return std::pair{std::move(params), Error()};
}

}  // namespace zq
