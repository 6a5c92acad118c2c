#pragma once
// What the checks watch of a process they did not start: its open descriptors, whether
// it still runs, what it logged.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace zq::loadfault {

// Entries of /proc/<pid>/fd, or -1 when the process is gone.
int OpenDescriptors(pid_t pid);
// Running: present and not a zombie.
bool Running(pid_t pid);
// Waits until the process no longer runs; the time it took, or nullopt on time-out.
std::optional<std::chrono::milliseconds> WaitGone(pid_t pid, std::chrono::milliseconds timeout);
// Polls until the descriptor count is at most `target`; the last count seen.
int SettleDescriptors(pid_t pid, int target, std::chrono::milliseconds timeout);
// How often `needle` occurs in the log file at `path`.
std::size_t CountInLog(const std::string& path, const std::string& needle);

// Samples a process's descriptor count on a thread of its own and keeps the peak.
class DescriptorPeak {
 public:
  explicit DescriptorPeak(pid_t pid);
  ~DescriptorPeak();
  DescriptorPeak(const DescriptorPeak&) = delete;
  DescriptorPeak& operator=(const DescriptorPeak&) = delete;
  int peak() const { return peak_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> peak_{0};
  std::thread thread_;
};

}  // namespace zq::loadfault
