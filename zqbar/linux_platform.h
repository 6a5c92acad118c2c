#pragma once
// This machine's implementations of the platform, apart from what a front end draws
// (status bar, notifications, windows), which the front end hands in.
#include <memory>

#include "zqbar/platform.h"
#include "zqbar/zq_application.h"

namespace zq::zqbar {

class LinuxPlatform {
 public:
  explicit LinuxPlatform(Paths paths);

  RunLoop loop;
  ZQApplication app{loop};
  StatusBar statusBar;
  PosixProcessRunner processes;
  PkexecRunner privileged{processes};
  UserDefaults defaults;
  CurlHTTPClient http{loop};
  OpenerWorkspace workspace;
  AutostartLoginItems loginItems;
  Paths paths;

  // The platform as the controller sees it, with the front end's parts.
  Platform platform(NotificationCenter& notifications, WindowFactory& windows);
};

// "<name>.png" of the resource folder; none when the file is missing.
std::shared_ptr<Image> resourceImage(const std::string& resourcePath, const std::string& name);

}  // namespace zq::zqbar
