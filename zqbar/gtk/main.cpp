// zqbar-gtk: the controller app with its desktop front end.
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "zqbar/app_delegate.h"
#include "zqbar/gtk/gtk_front_end.h"
#include "zqbar/linux_platform.h"

using namespace zq::zqbar;

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  gtk_init(&argc, &argv);
  LinuxPlatform machine(defaultPaths());
  GtkFrontEnd frontEnd(machine.app, machine.statusBar, machine.paths.resourcePath);
  Platform platform = machine.platform(frontEnd, frontEnd);
  // main keeps the controller for the whole run: the application does not own it.
  AppDelegate delegate(platform);
  machine.app.setDelegate(&delegate);
  machine.app.addTerminateHook([&] { machine.defaults.synchronize(); });
  // For scripted runs (the desktop test): commands on standard input.
  const char* control = std::getenv("ZQBAR_GTK_CONTROL");
  frontEnd.run(control && std::strcmp(control, "stdin") == 0 ? 0 : -1);
  return 0;
}
