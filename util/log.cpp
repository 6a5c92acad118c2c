/*
 * Builds the whole line (timestamp, message, line feed) before taking the lock, then writes it to
 * standard error under the lock in as many write calls as the system needs.
 */
#include "util/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace zq {

namespace {
std::mutex logMutex;

void writeAll(const std::string& line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    // An interrupted write is retried; any other failure or a zero write drops the rest of the
    // line.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= size_t(n);
  }
}
}  // namespace

void LogLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  size_t len = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line;
  line.reserve(len + message.size() + 1);
  line.append(stamp, len).append(message).push_back('\n');
  std::lock_guard lock(logMutex);
  writeAll(line);
}

void FatalLine(std::string_view message) {
  LogLine(message);
  // _Exit skips exit handlers and stream flushing; the line is already written directly.
  std::_Exit(1);
}

}  // namespace zq
