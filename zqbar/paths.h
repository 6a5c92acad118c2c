#pragma once
// Where the app finds its bundle, launchctl, the system-proxy tool, the account service
// and the user's files. The fixed macOS paths are build settings with Linux equivalents;
// tests and the demo override them through the environment.
#include <string>

namespace zq::zqbar {

struct Paths {
  std::string executable;      // the running program
  std::string resourcePath;    // the bundle's resource folder
  std::string libraryPath;     // the user's Library folder, which holds "LaunchAgents"
  std::string launchctl;       // "/bin/launchctl"
  std::string helper;          // "/Library/Application Support/Morvane/mrvhelper"
  std::string accountURL;      // "http://" and the account service's host, no trailing slash
  std::string defaultsPath;    // the property-list file of the user defaults
  std::string autostartEntry;  // the login item
  std::string opener;          // opens a URL in the default browser
};

// Build settings, each overridable by an environment variable: ZQBAR_RESOURCES,
// ZQBAR_LAUNCHCTL, ZQBAR_HELPER, ZQBAR_ACCOUNT_URL. The user's folders follow HOME
// and the XDG variables.
Paths defaultPaths();

}  // namespace zq::zqbar
