/*
 * Counts checks and failures, printing one PASS or FAIL line per check and flushing at once;
 * Format renders printf arguments into a string.
 */
#include "bench/load_fault/report.h"

#include <cstdarg>
#include <cstdio>

namespace zq::loadfault {

void Report::line(bool ok, const std::string& check, const std::string& figure) {
  ++checks_;
  if (!ok) ++failures_;
  std::printf("%s %s: %s\n", ok ? "PASS" : "FAIL", check.c_str(), figure.c_str());
  std::fflush(stdout);
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buf[1024];
  // Output longer than 1023 bytes is cut off, since vsnprintf truncates to the buffer.
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

}  // namespace zq::loadfault
