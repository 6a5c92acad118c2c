#pragma once
// The reply envelope of the local API: {"status_code":…,"status_txt":…[,"data":…]},
// compact, keys in that order, texts as UTF-8.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/http_serv.h"

namespace zq {

using ordered_json = nlohmann::ordered_json;

// The envelope's body; "data" is left out when none is given.
std::string EnvelopeBody(int statusCode, std::string_view statusTxt, const std::optional<ordered_json>& data);

// HTTP status = statusCode. The API calls it with 200 only.
HTTPResponse ApiResponse(int statusCode, std::string_view statusTxt, std::optional<ordered_json> data = std::nullopt);
// HTTP status 200 whatever statusCode is: how failures travel.
HTTPResponse ApiResponse200(int statusCode, std::string_view statusTxt,
                            std::optional<ordered_json> data = std::nullopt);

}  // namespace zq
