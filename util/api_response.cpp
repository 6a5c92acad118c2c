#include "util/api_response.h"

namespace zq {

namespace {

// Written by hand so that it cannot fail in turn; the text goes in as it stands.
std::string fallbackBody(std::string_view errText) {
  return std::string(R"({"status_code":500, "status_txt":")") + std::string(errText) + R"(", "data":null})";
}

HTTPResponse envelope(unsigned httpStatus, int statusCode, std::string_view statusTxt,
                      const std::optional<ordered_json>& data) {
  HTTPResponse res;
  res.result(httpStatus);
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.body() = EnvelopeBody(statusCode, statusTxt, data);
  res.content_length(res.body().size());
  return res;
}

}  // namespace

std::string EnvelopeBody(int statusCode, std::string_view statusTxt, const std::optional<ordered_json>& data) {
  ordered_json j;
  j["status_code"] = statusCode;
  j["status_txt"] = statusTxt;
  if (data) j["data"] = *data;
  try {
    // Bytes that are not UTF-8 become U+FFFD rather than failing the answer.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    return fallbackBody(e.what());
  }
}

HTTPResponse ApiResponse(int statusCode, std::string_view statusTxt, std::optional<ordered_json> data) {
  unsigned status = statusCode >= 100 && statusCode <= 999 ? unsigned(statusCode) : 500;
  return envelope(status, statusCode, statusTxt, data);
}

HTTPResponse ApiResponse200(int statusCode, std::string_view statusTxt, std::optional<ordered_json> data) {
  return envelope(200, statusCode, statusTxt, data);
}

}  // namespace zq
