/*
 * Checks how resolver timing comes from resolv.conf "options" lines, with later lines overriding
 * earlier ones, and then from the environment string, which overrides both.
 */
#include "util/detail/resolv_timing.h"

#include <gtest/gtest.h>

namespace zq::detail {
namespace {

TEST(ResolvTiming, ReadsOptionsLinesThenTheEnvironment) {
  struct Case {
    const char* conf;
    const char* env;
    int timeoutMs, attempts;
  } cases[] = {
      {"nameserver 127.0.0.1\n", "", 5000, 2},
      {"options timeout:1 attempts:1\n", "", 1000, 1},
      {"options ndots:2 timeout:3\noptions attempts:4\n", "", 3000, 4},
      {"options timeout:2\noptions timeout:7\n", "", 7000, 2},
      {"options timeout:99 attempts:9\n", "", 30000, 5},
      {"options timeout:0 attempts:0\n", "", 1000, 1},
      {"options timeout:x attempts:-1\n", "", 5000, 2},
      {"optionstimeout:1\n#options timeout:1\n", "", 5000, 2},
      {"options timeout:1\n", "timeout:4 attempts:3", 4000, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.conf) + " / " + c.env);
    // Per the table, the defaults are 5000 ms and 2 attempts, the timeout is capped at 30 s and
    // attempts at 5, zero becomes 1, and unreadable values are ignored.
    ResolvTiming t = parseResolvTiming(c.conf, c.env);
    EXPECT_EQ(t.timeoutMs, c.timeoutMs);
    EXPECT_EQ(t.attempts, c.attempts);
  }
}

}  // namespace
}  // namespace zq::detail
