/*
 * Runs child programs with posix_spawn and waits for them, optionally capturing standard output
 * and error through close-on-exec pipes. The parent closes its write ends right after the spawn,
 * so reads reach end of file once the child closes its copies. The privileged runner only
 * assembles a request that hands a script to bash, through pkexec when it may, and passes it to
 * the process runner.
 */
#include "zqbar/processes.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace zq::zqbar {

namespace {

// Owns one descriptor and closes it on scope exit, so every early return closes the pipe ends
// already opened.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

ProcessResult PosixProcessRunner::run(const ProcessRequest& request) {
  ProcessResult result;
  Fd outRead, outWrite, errRead, errWrite;
  int p[2];
  if (request.pipeStdout) {
    // A failed pipe returns with started false and spawns nothing.
    if (pipe2(p, O_CLOEXEC) != 0) return result;
    outRead.fd = p[0];
    outWrite.fd = p[1];
  }
  if (request.pipeStderr) {
    if (pipe2(p, O_CLOEXEC) != 0) return result;
    errRead.fd = p[0];
    errWrite.fd = p[1];
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies made onto 1 and 2 do not carry close-on-exec, so they are the only pipe ends that
  // survive exec in the child.
  if (outWrite.fd >= 0) posix_spawn_file_actions_adddup2(&actions, outWrite.fd, 1);
  if (errWrite.fd >= 0) posix_spawn_file_actions_adddup2(&actions, errWrite.fd, 2);

  std::vector<std::string> argv{request.path};
  argv.insert(argv.end(), request.args.begin(), request.args.end());
  std::vector<char*> args;
  // These pointers point into argv's strings, which must stay alive until posix_spawn returns.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, request.path.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends before reading; otherwise read never sees end of file and
  // the loop below waits forever.
  outWrite.reset();
  errWrite.reset();
  if (rc != 0) return result;
  result.started = true;

  pollfd fds[2];
  std::string* sinks[2];
  int n = 0;
  if (outRead.fd >= 0) {
    fds[n] = {outRead.fd, POLLIN, 0};
    sinks[n++] = &result.out;
  }
  if (errRead.fd >= 0) {
    fds[n] = {errRead.fd, POLLIN, 0};
    sinks[n++] = &result.err;
  }
  // open counts pipes not yet at end of file; with no pipes requested, the loop is skipped and the
  // call goes straight to waitpid.
  int open = n;
  char buf[4096];
  while (open > 0) {
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // POLLHUP and POLLERR are taken as well, since a closed pipe may report only a hangup, and
      // the read that follows then returns 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, size_t(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;  // poll skips negative descriptors; the Fd closes it
        --open;
      }
    }
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal reports 128 plus the signal number, so signal 9 gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

void PkexecRunner::runScript(const std::string& scriptPath, const std::vector<std::string>& args) {
  // Each word goes in as one argument: no shell sees the path, so blanks and quotes in it
  // are taken literally.
  ProcessRequest r;
  // Root or a missing pkexec runs bash directly: a user without pkexec runs the script with their
  // own rights.
  if (geteuid() == 0 || access("/usr/bin/pkexec", X_OK) != 0) {
    r.path = "/bin/bash";
  } else {
    r.path = "/usr/bin/pkexec";
    r.args.push_back("/bin/bash");
  }
  r.args.push_back(scriptPath);
  r.args.insert(r.args.end(), args.begin(), args.end());
  // The outputs are inherited and the result is discarded.
  processes_.run(r);
}

}  // namespace zq::zqbar
