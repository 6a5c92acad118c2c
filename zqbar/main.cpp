// zqbar: the controller app, here with the terminal front end.
#include <csignal>
#include <iostream>

#include "zqbar/app_delegate.h"
#include "zqbar/headless_front_end.h"
#include "zqbar/linux_platform.h"

using namespace zq::zqbar;

int main(int, char**) {
  std::signal(SIGPIPE, SIG_IGN);
  LinuxPlatform machine(defaultPaths());
  HeadlessFrontEnd frontEnd(machine.app, machine.statusBar, machine.paths.resourcePath, std::cout);
  Platform platform = machine.platform(frontEnd, frontEnd);
  // main keeps the controller for the whole run: the application does not own it.
  AppDelegate delegate(platform);
  machine.app.setDelegate(&delegate);
  machine.app.addTerminateHook([&] { machine.defaults.synchronize(); });
  frontEnd.start(0);
  machine.app.run();
  return 0;
}
