#pragma once
// Runs a program of the build as a child process and watches its output.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zq::testing {

using namespace std::chrono_literals;

// Path of a program in <build>/bin, from the ZQ_BIN environment variable.
std::string binPath(std::string_view name);
// The build's document root (ZQ_DOCROOT) and the source tree (ZQ_SOURCE).
std::string docRoot();
std::string sourcePath(std::string_view relative);

struct ProcessOptions {
  std::map<std::string, std::string> env;  // added to (or replacing in) the parent's environment
  std::vector<std::string> unsetEnv;
  std::string cwd;
};

class Process {
 public:
  Process(std::vector<std::string> argv, ProcessOptions options = {});
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until the collected stderr (or stdout) holds `needle`; false on time-out or exit.
  bool waitForStderr(std::string_view needle, std::chrono::milliseconds timeout = 10s);
  bool waitForStdout(std::string_view needle, std::chrono::milliseconds timeout = 10s);
  std::string stderrText();
  std::string stdoutText();
  void signal(int sig);
  // Exit status (0-255), 128 + signal number when killed, or nullopt on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout = 10s);
  bool running();

 private:
  struct Pipe {
    int fd = -1;
    std::string text;
    bool closed = false;
    std::thread reader;
  };
  void readLoop(Pipe& p);
  bool waitFor(Pipe& p, std::string_view needle, std::chrono::milliseconds timeout);
  bool reap(bool block);

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::mutex mu_;
  std::condition_variable cv_;
  Pipe out_, err_;
};

struct RunResult {
  std::optional<int> status;
  std::string out, err;
};
// Runs argv to its end (or the time-out) and returns what it printed.
RunResult run(std::vector<std::string> argv, ProcessOptions options = {},
              std::chrono::milliseconds timeout = 10s);

// Finds the "<name>: listening on <addr>" line in a log and returns addr, or "".
std::string listeningAddress(const std::string& log, std::string_view name);

}  // namespace zq::testing
