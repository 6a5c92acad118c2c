#pragma once
// Child processes with pipes. A run blocks the calling (main) thread until the child has
// closed its piped outputs and exited; nothing in the app reads the exit status.
#include <optional>
#include <string>
#include <vector>

namespace zq::zqbar {

struct ProcessRequest {
  std::string path;
  std::vector<std::string> args;  // without the program itself
  bool pipeStdout = false;        // else inherited
  bool pipeStderr = false;
};

struct ProcessResult {
  bool started = false;  // false: the program is missing or cannot be run
  std::string out, err;  // what went to the pipes, as UTF-8 bytes
  std::optional<int> status;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual ProcessResult run(const ProcessRequest& request) = 0;
};

// posix_spawn; both pipes are read together so that a child filling one cannot stall
// the reading of the other. The child's standard input is /dev/null.
class PosixProcessRunner : public ProcessRunner {
 public:
  ProcessResult run(const ProcessRequest& request) override;
};

// Runs a script with bash and administrator rights: directly when already root, through
// pkexec where present, else directly with the user's own rights. Waits for its end.
class PrivilegedRunner {
 public:
  virtual ~PrivilegedRunner() = default;
  virtual void runScript(const std::string& scriptPath, const std::vector<std::string>& args) = 0;
};

class PkexecRunner : public PrivilegedRunner {
 public:
  explicit PkexecRunner(ProcessRunner& processes) : processes_(processes) {}
  void runScript(const std::string& scriptPath, const std::vector<std::string>& args) override;

 private:
  ProcessRunner& processes_;
};

}  // namespace zq::zqbar
