// launchctl stand-in. "load" reads an agent file, refuses a label that is already loaded,
// and starts a supervisor that runs the job's ProgramArguments with standard error
// appended to StandardErrorPath, restarting the job when it exits while KeepAlive is
// true. "unload" stops the supervisor and its job. "list" prints the loaded labels.
// A label is loaded while its supervisor holds the lock file <state>/<label>.lock; the
// state folder is $LAUNCHCTL_STATE_DIR, else ~/.local/state/launchctl.
#include <fcntl.h>
#include <plist/plist.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Holds what readJob takes from the agent file. The label names the lock and pid files.
// arguments[0] is passed to posix_spawn as the program path, with no PATH search, and keepAlive
// decides whether the supervisor restarts the job.
struct Job {
  std::string label;
  std::vector<std::string> arguments;
  std::string standardErrorPath;
  bool keepAlive = false;
};

// Recomputed on every call, so each path helper follows the current environment. An unset or empty
// HOME falls back to /tmp, giving /tmp/.local/state/launchctl.
std::string stateDir() {
  if (const char* d = std::getenv("LAUNCHCTL_STATE_DIR"); d && *d) return d;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/state/launchctl";
}

// A null node or any non-string node gives "". So a missing Label and a numeric ProgramArguments
// entry both end up empty. The string libplist returns is freed after copying.
std::string stringOf(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
  char* s = nullptr;
  plist_get_string_val(node, &s);
  std::string out = s ? s : "";
  free(s);
  return out;
}

std::optional<Job> readJob(const std::string& path, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  std::string bytes = buf.str();
  plist_t root = nullptr;
  // An empty file is not parsed at all; root stays null and is reported as not a dictionary.
  if (!bytes.empty()) plist_from_memory(bytes.data(), uint32_t(bytes.size()), &root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) {
    if (root) plist_free(root);
    why = "not a property list dictionary";
    return std::nullopt;
  }
  Job job;
  job.label = stringOf(plist_dict_get_item(root, "Label"));
  job.standardErrorPath = stringOf(plist_dict_get_item(root, "StandardErrorPath"));
  if (plist_t args = plist_dict_get_item(root, "ProgramArguments"); args && plist_get_node_type(args) == PLIST_ARRAY) {
    for (uint32_t i = 0; i < plist_array_get_size(args); ++i) job.arguments.push_back(stringOf(plist_array_get_item(args, i)));
  }
  if (plist_t keep = plist_dict_get_item(root, "KeepAlive"); keep && plist_get_node_type(keep) == PLIST_BOOLEAN) {
    uint8_t b = 0;
    plist_get_bool_val(keep, &b);
    job.keepAlive = b != 0;
  }
  plist_free(root);
  // This check runs after plist_free because every field was already copied into job. A job needs
  // a Label and a non-empty first argument; a KeepAlive that is not a boolean leaves it false.
  if (job.label.empty() || job.arguments.empty() || job.arguments[0].empty()) {
    why = "no Label or ProgramArguments";
    return std::nullopt;
  }
  return job;
}

std::string lockPath(const std::string& label) { return stateDir() + "/" + label + ".lock"; }
std::string pidPath(const std::string& label) { return stateDir() + "/" + label + ".pid"; }

// True when some supervisor holds the label's lock.
bool loaded(const std::string& label) {
  // No O_CREAT here, so asking about a label that was never loaded returns false and creates no
  // file.
  int fd = open(lockPath(label).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // A successful probe holds the lock only until the close below. Any flock failure counts as
  // held.
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}

// The pair goes into a temporary file and is renamed over the pid file, so readPids in another
// process sees a whole old or whole new "supervisor child" line. A child of 0 means no job is
// running.
void writePids(const std::string& label, pid_t supervisor, pid_t child) {
  std::string tmp = pidPath(label) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << supervisor << " " << child << "\n";
  }
  std::rename(tmp.c_str(), pidPath(label).c_str());
}

// Stdin and stdout go to /dev/null, and stderr is appended to StandardErrorPath (created 0644) or
// to /dev/null. The mask is cleared and the five signals are reset because the supervisor blocks
// four of them and ignores SIGPIPE, and the job would otherwise inherit that. The job gets its own
// process group. Returns -1 when posix_spawn reports an error.
pid_t spawnJob(const Job& job) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (job.standardErrorPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, job.standardErrorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  // Copied because posix_spawn takes char*, not const char*.
  std::vector<std::string> argv = job.arguments;
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Waits for one of the blocked signals in `set`, up to `timeout`; 0 on time-out.
int waitSignal(const sigset_t& set, std::optional<std::chrono::milliseconds> timeout) {
  // Both waits return -1 with EINTR when another signal interrupts them; the loop retries. EAGAIN
  // from sigtimedwait means the time ran out.
  for (;;) {
    int s;
    if (timeout) {
      // For example, 1500 ms becomes 1 s and 500000000 ns.
      timespec ts{time_t(timeout->count() / 1000), long(timeout->count() % 1000) * 1000000L};
      s = sigtimedwait(&set, nullptr, &ts);
    } else {
      s = sigwaitinfo(&set, nullptr);
    }
    if (s > 0) return s;
    if (errno == EAGAIN) return 0;
  }
}

// A keep-alive job that exits or fails to spawn is started again no sooner than this.
constexpr auto kThrottle = std::chrono::milliseconds(1000);
// How long a stopping job gets after SIGTERM before SIGKILL.
constexpr auto kStopGrace = std::chrono::milliseconds(5000);

[[noreturn]] void supervise(const Job& job, int ready) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&set, s);
  // Blocked before the first spawn, so a SIGCHLD from a job that exits at once stays pending for
  // waitSignal instead of being lost. SIGTERM, SIGINT and SIGHUP are taken only through waitSignal
  // as well. With SIGPIPE ignored, a write to a closed pipe returns EPIPE rather than killing the
  // supervisor.
  sigprocmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  pid_t self = getpid();
  pid_t child = spawnJob(job);
  // The pid file is written before the ready byte, so once load returns, unload and list can find
  // the pids.
  writePids(job.label, self, child > 0 ? child : 0);
  // The byte tells load the supervisor got this far. ready is O_CLOEXEC, so the job spawned above
  // never held it.
  [[maybe_unused]] auto n = write(ready, "1", 1);
  close(ready);

  for (;;) {
    if (child <= 0 && job.keepAlive) {
      // A job that is not running is started again once per throttle interval.
      int s = waitSignal(set, kThrottle);
      if (s == SIGTERM || s == SIGINT || s == SIGHUP) break;
      // A SIGCHLD during the throttle wait loops back and restarts the full interval.
      if (s != 0) continue;
      child = spawnJob(job);
      writePids(job.label, self, child > 0 ? child : 0);
      continue;
    }
    // Without keepAlive, a job that has exited is not restarted. The supervisor stays loaded with
    // child 0 and waits only for a stop signal.
    int s = waitSignal(set, std::nullopt);
    if (s == SIGTERM || s == SIGINT || s == SIGHUP) break;
    int status;
    // WNOHANG keeps a leftover SIGCHLD from blocking the loop. Reaping sets child to 0, so with
    // keepAlive the next pass restarts the job after the throttle.
    if (s == SIGCHLD && child > 0 && waitpid(child, &status, WNOHANG) == child) {
      child = 0;
      writePids(job.label, self, 0);
    }
  }

  if (child > 0) {
    // Only the job's own pid is signalled, not its process group.
    kill(child, SIGTERM);
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    int status;
    while (waitpid(child, &status, WNOHANG) != child) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        break;
      }
      // SIGCHLD is still blocked, so this wakes on the job's exit or at the deadline. If SIGCHLD
      // comes 1200 ms into a 5000 ms grace, waitpid is checked again and about 3800 ms remain.
      waitSignal(chld, left);
    }
  }
  // The pid file goes, but the lock file stays. Its lock is released when this process exits, and
  // that is what loaded() observes.
  unlink(pidPath(job.label).c_str());
  _exit(0);
}

int load(const std::string& path) {
  std::string why;
  auto job = readJob(path, why);
  if (!job) {
    std::fprintf(stderr, "Load failed: %s: %s\n", path.c_str(), why.c_str());
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(stateDir(), ec);
  // The lock is taken before forking. The second of two concurrent loads of one label fails here,
  // and the supervisor inherits the same locked open file. O_CLOEXEC keeps the job from holding
  // the lock, so the label is unloaded when the supervisor ends.
  int lock = open(lockPath(job->label).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "%s: service already loaded\n", path.c_str());
    return 1;
  }
  int ready[2];
  // O_CLOEXEC keeps the job spawned by the supervisor from inheriting either end of the pipe.
  if (pipe2(ready, O_CLOEXEC) != 0) return 1;
  pid_t middle = fork();
  if (middle == 0) {
    // setsid starts a new session. The middle process then exits at once, so the supervisor runs
    // in that session as a non-leader and is no longer the loader's child.
    setsid();
    if (fork() != 0) _exit(0);
    // The supervisor keeps nothing of its caller's but the lock: a caller that reads our
    // output to its end must not wait for the supervisor.
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    // Also closes ready[0] and every other inherited descriptor below 1024.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != lock && fd != ready[1]) close(fd);
    }
    supervise(*job, ready[1]);
  }
  // The loader must drop its write end, or read below would never see end of file if the
  // supervisor died before writing.
  close(ready[1]);
  int status;
  waitpid(middle, &status, 0);
  char c;
  // Blocks until the byte arrives, or until end of file once the supervisor has exited without
  // sending it.
  bool started = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  close(lock);  // the supervisor's copy keeps the lock
  return started ? 0 : 1;
}

// Returns nullopt when the pid file is missing or does not start with two numbers.
std::optional<std::pair<pid_t, pid_t>> readPids(const std::string& label) {
  std::ifstream in(pidPath(label));
  long supervisor = 0, child = 0;
  if (!(in >> supervisor >> child)) return std::nullopt;
  return std::pair<pid_t, pid_t>(pid_t(supervisor), pid_t(child));
}

// Needs both a held lock and a readable pid file. It signals only the supervisor, which stops the
// job itself. It then polls every 10 ms for up to 10 s until the lock is free, and returns 1 on
// time-out with the signal already sent.
int unload(const std::string& path) {
  std::string why;
  auto job = readJob(path, why);
  if (!job) {
    std::fprintf(stderr, "Unload failed: %s: %s\n", path.c_str(), why.c_str());
    return 1;
  }
  auto pids = readPids(job->label);
  if (!loaded(job->label) || !pids) {
    std::fprintf(stderr, "Could not find specified service\n");
    return 1;
  }
  kill(pids->first, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (loaded(job->label)) {
    if (std::chrono::steady_clock::now() > deadline) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

int list() {
  std::error_code ec;
  std::printf("PID\tSupervisor\tLabel\n");
  // With the error_code overload, a missing state folder yields no entries, so only the header
  // prints. The label is the name before the last dot: "a.b.lock" gives "a.b".
  for (const auto& entry : std::filesystem::directory_iterator(stateDir(), ec)) {
    if (entry.path().extension() != ".lock") continue;
    std::string label = entry.path().stem().string();
    auto pids = readPids(label);
    if (!loaded(label) || !pids) continue;
    // The job's pid comes first; it is 0 while a keep-alive job waits to restart.
    std::printf("%d\t%d\t%s\n", int(pids->second), int(pids->first), label.c_str());
  }
  return 0;
}

}  // namespace

// Only these exact argument counts are accepted; anything else prints usage and exits with 64.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "load") return load(args[1]);
  if (args.size() == 2 && args[0] == "unload") return unload(args[1]);
  if (args.size() == 1 && args[0] == "list") return list();
  std::fprintf(stderr, "usage: launchctl load <agent.plist> | unload <agent.plist> | list\n");
  return 64;
}
