#pragma once
// The process-wide logger: one line per event on standard error, prefixed with the
// local time as "YYYY/MM/DD HH:MM:SS ". Each line leaves in one write, so lines from
// different threads never interleave.
#include <string_view>

#include "util/format.h"

namespace zq {

void LogLine(std::string_view message);
[[noreturn]] void FatalLine(std::string_view message);

template <class... Args>
void Logf(std::string_view fmt, const Args&... args) {
  LogLine(Sprintf(fmt, args...));
}

// Logs the line and ends the process at once with status 1, closing nothing.
template <class... Args>
[[noreturn]] void Fatalf(std::string_view fmt, const Args&... args) {
  FatalLine(Sprintf(fmt, args...));
}

}  // namespace zq
