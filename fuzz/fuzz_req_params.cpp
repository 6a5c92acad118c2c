// The local API's request parameters. The input is tried twice: as a raw query (the
// unescapers and ParseQuery), and as a whole HTTP request read from a socket the way the
// server reads one, then handed to NewReqParams for its query and body.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/socket_feed.h"
#include "util/req_params.h"

namespace zq {
namespace {

using fuzz::check;

// Writes every byte as "%" plus two uppercase hex digits, even bytes that need no escaping. For
// example, "a/" becomes "%61%2F". No bare "+" or "%" is left, so decoding the result must give
// back exactly the bytes that went in.
std::string escapeAll(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Accepts only the text invalid URL escape "X", where X has one to three characters, starts with
// "%" and occurs verbatim in the input. An example is "%zz" for the input "a%zz".
bool isEscapeError(const Error& err, std::string_view input) {
  const std::string text = err.text();
  constexpr std::string_view prefix = "invalid URL escape \"";
  if (!text.starts_with(prefix) || !text.ends_with("\"")) return false;
  // If the text is only the prefix, its closing quote satisfies both checks and the length wraps
  // around. substr clamps the length to the end, so bad comes out empty and is rejected below.
  std::string_view bad = std::string_view(text).substr(prefix.size(), text.size() - prefix.size() - 1);
  return !bad.empty() && bad.size() <= 3 && bad[0] == '%' && input.find(bad) != std::string_view::npos;
}

void checkUnescaping(std::string_view s) {
  auto [query, queryErr] = QueryUnescape(s);
  auto [path, pathErr] = PathUnescape(s);
  // The two unescapers differ only in how they treat "+", so they must agree on whether an escape
  // is bad.
  check(bool(queryErr) == bool(pathErr));
  if (pathErr) {
    check(isEscapeError(pathErr, s) && queryErr.text() == pathErr.text());
  } else {
    // "+" is the only difference, and a blank is what a query makes of it.
    std::string plusAsEscape;
    // For example, "a+b" becomes "a%20b", and PathUnescape turns that into "a b", which is what
    // QueryUnescape makes of "a+b".
    for (char c : s) plusAsEscape += c == '+' ? std::string("%20") : std::string(1, c);
    check(PathUnescape(plusAsEscape).first == query);
    // Every escape turns three bytes into one, so decoding never lengthens the input.
    check(path.size() <= s.size());
    // With no "%" there is nothing to decode, and path unescaping leaves "+" as it is.
    if (s.find('%') == std::string_view::npos) check(path == s);
    auto [again, againErr] = PathUnescape(escapeAll(path));
    check(!againErr && again == path);
  }

  // An escape never spans "&", ";" or "=", so splitting cannot change whether it is valid.
  auto [values, err] = ParseQuery(s);
  // ParseQuery fails exactly when the whole string has a bad escape.
  check(bool(err) == bool(pathErr));
  if (err) {
    // A failed parse keeps no values at all.
    check(isEscapeError(err, s) && values.empty());
    return;
  }
  // Counts the non-empty segments between "&" and ";". For "a=1&&b;" the segments are "a=1", ""
  // and "b", and nothing follows the final ";", which gives 2.
  std::size_t pairs = 0;
  for (std::string_view rest = s; !rest.empty();) {
    std::size_t end = rest.find_first_of("&;");
    if (end != 0) ++pairs;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  std::size_t stored = 0;
  // Each counted segment must be stored as exactly one value, counting repeats under the same key.
  for (const auto& [key, list] : values) stored += list.size();
  check(stored == pairs);
}

constexpr std::uint32_t kHeaderLimit = 1 << 20;

// Holds what serve saw of the request head and what NewReqParams returned. When headRead is false,
// every other field keeps its default.
struct Outcome {
  bool headRead = false;
  std::string target;
  std::optional<std::uint64_t> contentLength;
  bool chunked = false;
  std::size_t headSize = 0;
  ReqParams params;
  Error err;
};

// Reads the head here to record the target, length and head size. It then passes the same socket,
// buffer and parser to NewReqParams, which reads the body from where the head ended.
awaitable<Outcome> serve(tcp::socket& socket) {
  Outcome out;
  boost::beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  // The parser sets no body cap, so any size refusal comes from NewReqParams.
  parser.body_limit(boost::none);
  auto [ec, n] = co_await http::async_read_header(socket, buffer, parser, asTuple);
  if (ec) co_return out;
  out.headRead = true;
  // Used below as the offset in the raw input where the body starts.
  out.headSize = n;
  out.target = std::string(parser.get().target());
  if (auto length = parser.content_length()) out.contentLength = *length;
  out.chunked = parser.chunked();
  HTTPConn conn{socket, buffer, parser};
  auto [params, err] = co_await NewReqParams(conn);
  out.params = std::move(params);
  out.err = std::move(err);
  co_return out;
}

void checkRequest(std::string_view raw) {
  net::io_context io;
  fuzz::SocketPair pair = fuzz::makeSocketPair(io);
  std::vector<std::string_view> chunks;
  // An empty input is sent as no chunks at all, so the server sees only the end of the stream.
  if (!raw.empty()) chunks.push_back(raw);
  const Outcome outcome = fuzz::readFed(io, pair, std::move(chunks), serve(pair.server));
  if (!outcome.headRead) return;

  auto [path, rawQuery] = SplitTarget(outcome.target);
  auto [values, queryErr] = ParseQuery(rawQuery);
  const Error& err = outcome.err;
  if (queryErr) {
    // A bad query in the target must come back from NewReqParams as the same error.
    check(err && err.text() == queryErr.text());
    return;
  }
  // Even when the body read fails, the parsed query values must already be in place.
  check(!err || outcome.params.Values == values);
  if (err) {
    const std::string text = err.text();
    check(text == "http: request body too large" || text.starts_with("read request body: "));
    // An empty optional never compares as greater, so this error with no declared length fails the
    // check.
    if (text == "http: request body too large") check(outcome.contentLength > kMaxParamsBody);
    return;
  }
  check(outcome.params.Values == values);
  if (outcome.contentLength && !outcome.chunked) {
    // substr clamps to the end of the input if fewer bytes than declared were sent.
    check(outcome.params.Body == raw.substr(outcome.headSize, *outcome.contentLength));
  }
}

}  // namespace
}  // namespace zq

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  zq::checkUnescaping(input);
  zq::checkRequest(input);
  return 0;
}
