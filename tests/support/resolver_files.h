#pragma once
// A resolver configuration of the test's own, laid over the system's files.
#include <string>

namespace zq::testing {

// Puts a resolv.conf and a hosts file of the test's own (their whole texts) over the
// system's. Only inside the private mount
// namespace of tests/private-resolver.sh: it refuses (ok() false) anywhere else, so the
// machine's own files are never covered. Undone when it goes.
class ResolverFiles {
 public:
  ResolverFiles(const std::string& resolvConf, const std::string& hosts);
  ~ResolverFiles();
  ResolverFiles(const ResolverFiles&) = delete;
  ResolverFiles& operator=(const ResolverFiles&) = delete;

  bool ok() const { return mounted_ == 2; }
  const std::string& why() const { return why_; }

 private:
  std::string dir_;
  int mounted_ = 0;
  std::string why_;
};

}  // namespace zq::testing
