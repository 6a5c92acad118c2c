#pragma once
// The output: one "PASS <check>: <figure>" or "FAIL <check>: <reason>" line per check.
#include <string>

namespace zq::loadfault {

class Report {
 public:
  void line(bool ok, const std::string& check, const std::string& figure);
  int failures() const { return failures_; }
  int checks() const { return checks_; }

 private:
  int failures_ = 0;
  int checks_ = 0;
};

// printf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zq::loadfault
