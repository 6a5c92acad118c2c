#pragma once
// Launch at login: an XDG autostart entry for the app, written or removed.
#include <string>

namespace zq::zqbar {

class LoginItems {
 public:
  virtual ~LoginItems() = default;
  virtual void setLaunchAtLogin(bool enabled) = 0;
};

class AutostartLoginItems : public LoginItems {
 public:
  // entryPath: the ".desktop" file; program: what the entry starts.
  AutostartLoginItems(std::string entryPath, std::string program)
      : entryPath_(std::move(entryPath)), program_(std::move(program)) {}
  void setLaunchAtLogin(bool enabled) override;

 private:
  std::string entryPath_, program_;
};

}  // namespace zq::zqbar
