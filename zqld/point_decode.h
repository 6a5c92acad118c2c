#pragma once
// The line table as the account service sends it: the "data" of its reply.
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "util/error.h"
#include "zqld/point.h"

namespace zq::zqld {

// A JSON array of lines (null: none). In a line, keys come in any order, others are
// ignored, and a missing key or a null leaves the field empty; any other shape fails
// with "decode reply: <why>".
std::pair<std::vector<Point>, Error> decodePoints(const nlohmann::json& data);

}  // namespace zq::zqld
