#pragma once
// The account-service client: GET (and PUT/DELETE/POST with a JSON body) of a path under
// the service's base address, judged by its reply envelope. Every request makes a fresh
// client: no reused connection, no cookies, and no proxy whatever the environment says.
// The transfer runs on a thread of its own, so a slow service never holds the runtime.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"
#include "util/net.h"

namespace zq {

// The reply envelope as the client reads it; Data is the payload, absent when the
// reply had no "data" key.
struct ResourceResponse {
  int64_t StatusCode = 0;
  std::string StatusTxt;
  std::optional<nlohmann::json> Data;
};

// One value as one path segment (RFC 3986): everything but letters, digits, "-", "_",
// "." and "~" is percent-encoded, and so are the dots of "." and "..", which would
// otherwise move the path.
std::string PathSegmentEscape(std::string_view value);

// `base` followed by `uri`, with "http://" in front when the result has no scheme.
std::string AccessorURL(std::string_view base, std::string_view uri);

struct FetchLimits {
  std::chrono::milliseconds connect{60'000};
  std::chrono::milliseconds afterConnect{60'000};  // deadline counted from the connection's opening
  std::size_t maxBody = 8 << 20;
};

struct FetchRequest {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> body;  // sent as application/json
};

// Performs one exchange and gives the whole reply body. A failure names its kind and
// never the URL, whose path holds the token. The transfer holds work on the calling
// coroutine's executor, so its io_context keeps running until the transfer ends.
awaitable<std::pair<std::string, Error>> Fetch(FetchRequest request, FetchLimits limits = {});

// Reads an envelope: a decoding error, the reply's "status_txt" when "status_code" is not
// 200, or (with `data`) the payload, a JSON null allowed; a missing "data" is a decoding error.
Error JudgeReply(std::string_view body, nlohmann::json* data);

class Accessor {
 public:
  std::string Addr;
  // Declared for the record's shape; the limits are FetchLimits' fixed values.
  std::chrono::nanoseconds ConnTimeout{};
  std::chrono::nanoseconds RWTimeout{};

  awaitable<Error> Get(std::string uri, nlohmann::json* data = nullptr) const;
  awaitable<Error> Put(std::string uri, const nlohmann::json& data) const;
  awaitable<Error> Del(std::string uri, const nlohmann::json& data) const;
  awaitable<Error> Post(std::string uri, const nlohmann::json& data) const;

 private:
  awaitable<Error> send(std::string method, std::string uri, const nlohmann::json& data) const;
};

}  // namespace zq
