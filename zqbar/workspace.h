#pragma once
// Opening a URL in the user's default browser.
#include <string>

#include "zqbar/processes.h"

namespace zq::zqbar {

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Text that is not an absolute URL opens nothing.
  virtual void openURL(const std::string& url) = 0;
};

// True for "scheme:" followed by something, the scheme being a letter and then letters,
// digits, "+", "-" or ".".
bool isAbsoluteURL(const std::string& url);

// Hands the URL to an opener program (xdg-open) and does not wait for the browser.
class OpenerWorkspace : public Workspace {
 public:
  OpenerWorkspace(ProcessRunner& processes, std::string opener) : processes_(processes), opener_(std::move(opener)) {}
  void openURL(const std::string& url) override;

 private:
  ProcessRunner& processes_;
  std::string opener_;
};

}  // namespace zq::zqbar
