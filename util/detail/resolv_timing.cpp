/*
 * Builds a ResolvTiming from resolver settings: each line of the resolv.conf text that begins with
 * the word options is applied in turn, then the environment's words, so a later value overrides an
 * earlier one. Every word other than timeout:N and attempts:N is skipped.
 */
#include "util/detail/resolv_timing.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace zq::detail {

namespace {

constexpr int kMaxTimeoutSeconds = 30, kMaxAttempts = 5;

// Applies the words of one options list, as the system resolver does: a bad number
// leaves the value as it was.
void applyOptions(std::string_view words, ResolvTiming& t) {
  std::istringstream in{std::string(words)};
  std::string word;
  while (in >> word) {
    auto number = [&](std::string_view prefix, int& out, int limit) {
      if (word.rfind(prefix, 0) != 0) return;
      int n = 0;
      auto [end, ec] = std::from_chars(word.data() + prefix.size(), word.data() + word.size(), n);
      // Only a whole, non-negative number counts, capped at the limit: "timeout:99" gives 30,
      // while "timeout:3s" leaves out at -1 and changes nothing.
      if (ec == std::errc() && end == word.data() + word.size() && n >= 0) out = std::min(n, limit);
    };
    int seconds = -1, attempts = -1;
    number("timeout:", seconds, kMaxTimeoutSeconds);
    number("attempts:", attempts, kMaxAttempts);
    // Zero is raised to one, so "timeout:0" yields 1000 ms and "attempts:0" one round.
    if (seconds >= 0) t.timeoutMs = std::max(seconds, 1) * 1000;
    if (attempts >= 0) t.attempts = std::max(attempts, 1);
  }
}

}  // namespace

ResolvTiming parseResolvTiming(std::string_view resolvConf, std::string_view envOptions) {
  ResolvTiming t;
  std::istringstream lines{std::string(resolvConf)};
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view l = line;
    // The word must be followed by a space or tab, so "optionsx" and a bare "options" are ignored.
    if (l.rfind("options", 0) == 0 && l.size() > 7 && (l[7] == ' ' || l[7] == '\t')) applyOptions(l.substr(7), t);
  }
  applyOptions(envOptions, t);
  return t;
}

ResolvTiming systemResolvTiming() {
  std::ifstream file("/etc/resolv.conf");
  std::stringstream text;
  text << file.rdbuf();
  const char* env = std::getenv("RES_OPTIONS");
  return parseResolvTiming(text.str(), env ? env : "");
}

}  // namespace zq::detail
