#pragma once
// One request's parameters: the URL query ("&" or ";" between pairs, percent escapes,
// "+" for a blank, a malformed escape fails the whole query) and the body.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/http_serv.h"

namespace zq {

// Key → its values in the order they came.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// Percent-decoding; "+" is a blank in a query and itself in a path. A malformed escape
// fails with `invalid URL escape "%zz"`.
std::pair<std::string, Error> QueryUnescape(std::string_view s);
std::pair<std::string, Error> PathUnescape(std::string_view s);

// Pairs split at "&" or ";", empty pairs skipped, each split at its first "=". One
// malformed escape anywhere fails the whole parse.
std::pair<QueryValues, Error> ParseQuery(std::string_view rawQuery);

// The request target's path and raw query, split at the first "?"; an absolute-form
// target loses its scheme and authority.
std::pair<std::string_view, std::string_view> SplitTarget(std::string_view target);

struct ReqParams {
  QueryValues Values;
  std::string Body;

  // The first value of key, or "key not in query params".
  std::pair<std::string, Error> Get(const std::string& key) const;
  std::pair<std::vector<std::string>, Error> GetAll(const std::string& key) const;
};

// Bodies above this size are refused rather than held in memory.
inline constexpr std::size_t kMaxParamsBody = 1 << 20;

// Parses the query and reads the whole body.
awaitable<std::pair<ReqParams, Error>> NewReqParams(HTTPConn& req);

}  // namespace zq
