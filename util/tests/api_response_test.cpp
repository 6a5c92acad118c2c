// The reply envelope, byte for byte: key order, compact form, UTF-8 texts, and which
// HTTP status each writer sends.
#include "util/api_response.h"

#include <gtest/gtest.h>

namespace zq {
namespace {

TEST(ReplyEnvelope, BodiesByteForByte) {
  ordered_json appid;
  appid["appid"] = "0123abcd";
  ordered_json emptyDomains;
  emptyDomains["domains"] = ordered_json::array();
  struct {
    int code;
    std::string txt;
    std::optional<ordered_json> data;
    std::string body;
  } cases[] = {
      {200, "OK", std::nullopt, R"({"status_code":200,"status_txt":"OK"})"},
      {200, "OK", appid, R"({"status_code":200,"status_txt":"OK","data":{"appid":"0123abcd"}})"},
      {200, "OK", emptyDomains, R"({"status_code":200,"status_txt":"OK","data":{"domains":[]}})"},
      {200, "OK", ordered_json::array(), R"({"status_code":200,"status_txt":"OK","data":[]})"},
      // A given null is written, unlike no data at all.
      {200, "OK", ordered_json(nullptr), R"({"status_code":200,"status_txt":"OK","data":null})"},
      {400, "域名已存在", std::nullopt, "{\"status_code\":400,\"status_txt\":\"域名已存在\"}"},
      {500, "quote \" and <tag>", std::nullopt, R"({"status_code":500,"status_txt":"quote \" and <tag>"})"},
      // Bytes that are not UTF-8 cannot fail the answer.
      {500, "bad \xff byte", std::nullopt, "{\"status_code\":500,\"status_txt\":\"bad \xEF\xBF\xBD byte\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(EnvelopeBody(c.code, c.txt, c.data), c.body);
}

TEST(ReplyEnvelope, HeadersAndHTTPStatusOfEachWriter) {
  auto ok = ApiResponse(200, "OK");
  EXPECT_EQ(ok.result_int(), 200);
  EXPECT_EQ(ok[http::field::content_type], "application/json; charset=utf-8");
  EXPECT_EQ(ok[http::field::content_length], std::to_string(ok.body().size()));

  auto failure = ApiResponse200(500, "令牌伪造");
  EXPECT_EQ(failure.result_int(), 200);
  EXPECT_EQ(failure.body(), "{\"status_code\":500,\"status_txt\":\"令牌伪造\"}");
  // Counted in bytes: the Chinese text is 12 of them.
  EXPECT_EQ(failure[http::field::content_length], std::to_string(failure.body().size()));

  EXPECT_EQ(ApiResponse(402, "参数错误").result_int(), 402);
}

}  // namespace
}  // namespace zq
