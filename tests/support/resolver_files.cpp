/*
 * Lays the test's own resolv.conf and hosts over /etc by bind mounts, only when
 * ZQ_IN_PRIVATE_RESOLVER is exactly "1". mounted_ counts the mounts that succeeded, so the
 * destructor undoes just those and then removes the temporary directory. why_ holds the reason it
 * stopped first.
 */
#include "tests/support/resolver_files.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace zq::testing {

ResolverFiles::ResolverFiles(const std::string& resolvConf, const std::string& hosts) {
  const char* inPrivate = std::getenv("ZQ_IN_PRIVATE_RESOLVER");
  if (!inPrivate || std::string(inPrivate) != "1") {
    why_ = "not inside tests/private-resolver.sh: the system's resolver files stay as they are";
    return;
  }
  char tmpl[] = "/tmp/zq-resolver-XXXXXX";
  if (!mkdtemp(tmpl)) {
    why_ = "mkdtemp failed";
    return;
  }
  dir_ = tmpl;
  // Each temporary stream writes and closes at the end of its statement, before the mount reads
  // the file.
  std::ofstream(dir_ + "/resolv.conf") << resolvConf;
  std::ofstream(dir_ + "/hosts") << hosts;
  for (const char* name : {"resolv.conf", "hosts"}) {
    const std::string target = std::string("/etc/") + name;
    if (mount((dir_ + "/" + name).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why_ = "cannot bind-mount " + target;
      return;
    }
    // hosts is mounted only after resolv.conf succeeded, so 1 means resolv.conf alone.
    ++mounted_;
  }
}

ResolverFiles::~ResolverFiles() {
  // Newest first: each unmount uncovers the files of the namespace as they were.
  if (mounted_ >= 2) umount2("/etc/hosts", MNT_DETACH);
  if (mounted_ >= 1) umount2("/etc/resolv.conf", MNT_DETACH);
  if (!dir_.empty()) {
    unlink((dir_ + "/resolv.conf").c_str());
    unlink((dir_ + "/hosts").c_str());
    rmdir(dir_.c_str());
  }
}

}  // namespace zq::testing
