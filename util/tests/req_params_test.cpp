// Query parsing (separators, empty pairs, escapes, the failure of a malformed escape),
// and the first-value rule of Get.
#include "util/req_params.h"

#include <gtest/gtest.h>

namespace zq {
namespace {

struct QueryCase {
  const char* raw;
  QueryValues values;
  const char* error;  // "" when the parse succeeds
};

class QueryParsing : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryParsing, ValuesOrError) {
  const auto& c = GetParam();
  auto [values, err] = ParseQuery(c.raw);
  if (*c.error) {
    EXPECT_EQ(err.text(), c.error) << "query: " << c.raw;
  } else {
    EXPECT_FALSE(err) << "query: " << c.raw << " got: " << err;
    EXPECT_EQ(values, c.values) << "query: " << c.raw;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Queries, QueryParsing,
    ::testing::Values(QueryCase{"", {}, ""}, QueryCase{"a=1&b=2", {{"a", {"1"}}, {"b", {"2"}}}, ""},
                      QueryCase{"a=1;b=2", {{"a", {"1"}}, {"b", {"2"}}}, ""},
                      // Empty pairs are skipped; a pair without "=" has the empty value.
                      QueryCase{"&&a&;b=", {{"a", {""}}, {"b", {""}}}, ""},
                      // Only the first "=" splits.
                      QueryCase{"k=a=b", {{"k", {"a=b"}}}, ""},
                      QueryCase{"domain=x.test&domain=y.test", {{"domain", {"x.test", "y.test"}}}, ""},
                      QueryCase{"a+b=c+d%20e&%E4%B8%AD=%2B", {{"a b", {"c d e"}}, {"中", {"+"}}}, ""},
                      QueryCase{"=v", {{"", {"v"}}}, ""},
                      // One malformed escape fails the whole parse, wherever it is.
                      QueryCase{"ok=1&domain=%zz", {}, "invalid URL escape \"%zz\""},
                      QueryCase{"%g1=1", {}, "invalid URL escape \"%g1\""},
                      QueryCase{"token=abc%4", {}, "invalid URL escape \"%4\""},
                      QueryCase{"token=%", {}, "invalid URL escape \"%\""}));

TEST(ReqParamsGet, FirstValueEmptyValueAndAbsentKey) {
  auto [values, err] = ParseQuery("domain=first&domain=second&token=&alone");
  ASSERT_FALSE(err) << err;
  ReqParams p{values, ""};
  EXPECT_EQ(p.Get("domain").first, "first");
  for (const char* key : {"token", "alone"}) {
    auto [v, e] = p.Get(key);
    EXPECT_FALSE(e) << key;
    EXPECT_EQ(v, "") << key;
  }
  auto [v, e] = p.Get("code");
  EXPECT_EQ(e.text(), "key not in query params");
  EXPECT_EQ(p.GetAll("domain").first, (std::vector<std::string>{"first", "second"}));
}

TEST(RequestTarget, PathAndRawQuery) {
  struct {
    const char* target;
    const char* path;
    const char* query;
  } cases[] = {
      {"/v0/proxies?token=a?b", "/v0/proxies", "token=a?b"},
      {"/blocklist", "/blocklist", ""},
      {"http://127.0.0.1:9678/v0/appid?x=1", "/v0/appid", "x=1"},
      {"http://127.0.0.1:9678", "/", ""},
  };
  for (const auto& c : cases) {
    auto [path, query] = SplitTarget(c.target);
    EXPECT_EQ(path, c.path) << c.target;
    EXPECT_EQ(query, c.query) << c.target;
  }
  // "+" is a blank only in a query.
  EXPECT_EQ(PathUnescape("/a+b%2Fc").first, "/a+b/c");
}

}  // namespace
}  // namespace zq
