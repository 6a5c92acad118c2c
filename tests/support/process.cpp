/*
 * Runs a build program as a child with stdout and stderr on pipes, stdin on /dev/null, and an
 * environment made from the parent's with the caller's removals and additions. Two reader threads
 * append each pipe's bytes to its text under mu_ and wake cv_, so waitFor can block until a needle
 * shows up or the pipe closes. reap collects the exit status, and running and wait poll it; wait
 * then gives the readers up to 2 s each to drain. The destructor kills and reaps a child that
 * still runs, then joins the readers.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace zq::testing {

namespace {
std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}
}  // namespace

// The environment variable wins over the build-time macro, joined with one slash: "zq-account"
// under /b/bin gives /b/bin/zq-account.
std::string binPath(std::string_view name) { return envOr("ZQ_BIN", ZQ_BUILD_BIN) + "/" + std::string(name); }
std::string docRoot() { return envOr("ZQ_DOCROOT", ZQ_BUILD_DOCROOT); }
std::string sourcePath(std::string_view relative) {
  return envOr("ZQ_SOURCE", ZQ_SOURCE_DIR) + "/" + std::string(relative);
}

Process::Process(std::vector<std::string> argv, ProcessOptions options) {
  int outp[2], errp[2];
  // O_CLOEXEC keeps these ends out of other execs; the dup2 copies on fds 1 and 2 lose the flag,
  // so only they reach the child's program.
  if (pipe2(outp, O_CLOEXEC) != 0 || pipe2(errp, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  // Keyed by name: entries without '=' are dropped, and unsetEnv runs before options.env, so a
  // name in both ends up set to the options.env value.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& k : options.unsetEnv) env.erase(k);
  for (auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> envStrings;
  for (auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  // These pointers borrow from envStrings and argv, which stay alive through execve.
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(outp[1], 1);
    dup2(errp[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // Exit code 127 marks a failed chdir or execve, and wait reports it as status 127.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    // A fresh signal state: the test runner may block or ignore signals.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // execve does no PATH search, so argv[0] must be a path such as binPath gives.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // The parent drops its write ends; otherwise read would never see end of file and the readers
  // would never finish.
  close(outp[1]);
  close(errp[1]);
  out_.fd = outp[0];
  err_.fd = errp[0];
  out_.reader = std::thread([this] { readLoop(out_); });
  err_.reader = std::thread([this] { readLoop(err_); });
}

Process::~Process() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  // join waits until every holder of the pipe's write end has closed it.
  for (Pipe* p : {&out_, &err_}) {
    if (p->reader.joinable()) p->reader.join();
    if (p->fd >= 0) close(p->fd);
  }
}

void Process::readLoop(Pipe& p) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(p.fd, buf, sizeof buf);
    // Zero is end of file; any error also ends the loop and marks the pipe closed.
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    p.text.append(buf, size_t(n));
    cv_.notify_all();
  }
  std::lock_guard lock(mu_);
  p.closed = true;
  cv_.notify_all();
}

bool Process::waitFor(Pipe& p, std::string_view needle, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The predicate also turns true on close, so the needle is checked again: closed without the
  // needle gives false.
  return cv_.wait_for(lock, timeout, [&] {
    return p.text.find(needle) != std::string::npos || p.closed;
  }) && p.text.find(needle) != std::string::npos;
}

bool Process::waitForStderr(std::string_view needle, std::chrono::milliseconds timeout) {
  return waitFor(err_, needle, timeout);
}
bool Process::waitForStdout(std::string_view needle, std::chrono::milliseconds timeout) {
  return waitFor(out_, needle, timeout);
}

std::string Process::stderrText() {
  std::lock_guard lock(mu_);
  return err_.text;
}
std::string Process::stdoutText() {
  std::lock_guard lock(mu_);
  return out_.text;
}

void Process::signal(int sig) {
  if (!status_ && pid_ > 0) ::kill(pid_, sig);
}

bool Process::reap(bool block) {
  int st = 0;
  pid_t r = waitpid(pid_, &st, block ? 0 : WNOHANG);
  // With WNOHANG, 0 means still running; both 0 and -1 leave status_ unset.
  if (r != pid_) return false;
  // Exit 3 gives 3; a kill by signal 9 gives 137.
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return true;
}

// Reaps as a side effect, so a later wait returns the status at once.
bool Process::running() { return !status_ && !reap(false); }

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    if (reap(false)) break;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  // Let the readers collect the last output.
  for (Pipe* p : {&out_, &err_}) {
    std::unique_lock lock(mu_);
    // At most 2 s per pipe; the status is returned whether or not the readers closed.
    cv_.wait_for(lock, 2s, [&] { return p->closed; });
  }
  return status_;
}

// On a time-out the status stays nullopt and p's destructor kills the child when run returns.
RunResult run(std::vector<std::string> argv, ProcessOptions options, std::chrono::milliseconds timeout) {
  Process p(std::move(argv), std::move(options));
  RunResult r;
  r.status = p.wait(timeout);
  r.out = p.stdoutText();
  r.err = p.stderrText();
  return r;
}

std::string listeningAddress(const std::string& log, std::string_view name) {
  std::regex re(std::string(name) + ": listening on (\\S+)");
  std::smatch m;
  return std::regex_search(log, m, re) ? m[1].str() : std::string();
}

}  // namespace zq::testing
