/*
 * Watches another process through /proc: it counts the entries of the process's fd directory,
 * reads the state letter from its stat line, and counts how often a string occurs in a file.
 * WaitGone and SettleDescriptors poll those readings against a steady-clock time-out.
 * DescriptorPeak runs OpenDescriptors every 20 ms on its own thread until its destructor sets
 * stop_ and joins.
 */
#include "bench/load_fault/daemon_watch.h"

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <string>

namespace zq::loadfault {

int OpenDescriptors(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(path.c_str());
  if (!dir) return -1;
  int n = 0;
  while (dirent* e = readdir(dir)) {
    // Skips the . and .. entries; every other name under fd is a descriptor number, so no real
    // entry starts with a dot.
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state follows the command name, which is in parentheses and may hold spaces.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  // The state letter sits two past the last ')', e.g. "123 (a b) S ..." gives 'S'; Z and X count
  // as gone.
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

std::optional<std::chrono::milliseconds> WaitGone(pid_t pid, std::chrono::milliseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  while (Running(pid)) {
    if (std::chrono::steady_clock::now() - start > timeout) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The time is taken at the first poll that finds the process gone, so it is accurate to about
  // the 1 ms sleep plus one /proc read.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

int SettleDescriptors(pid_t pid, int target, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int n = OpenDescriptors(pid);
  // A gone process gives -1, which is at most any target of 0 or more, so the loop ends at once.
  while (n > target && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    n = OpenDescriptors(pid);
  }
  return n;
}

DescriptorPeak::DescriptorPeak(pid_t pid)
    : thread_([this, pid] {
        while (!stop_) {
          const int n = OpenDescriptors(pid);
          // Load and store are separate, but only this thread writes peak_, so no sample is lost.
          if (n > peak_) peak_ = n;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }) {}

DescriptorPeak::~DescriptorPeak() {
  stop_ = true;
  thread_.join();
}

std::size_t CountInLog(const std::string& path, const std::string& needle) {
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t n = 0;
  // Searching again from at + 1 counts overlapping matches: "aa" in "aaa" counts 2.
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace zq::loadfault
