/*
 * Builds the Paths from compiled defaults, the environment and the location of the running
 * program. Each setting is taken from its environment variable when that is set and non-empty,
 * else from the build setting. The user's folders follow HOME and, off macOS, the XDG variables.
 */
#include "zqbar/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#ifndef ZQBAR_ACCOUNT_URL
#define ZQBAR_ACCOUNT_URL "http://auth.zq.test"
#endif
#ifndef ZQBAR_LAUNCHCTL
#define ZQBAR_LAUNCHCTL "/bin/launchctl"
#endif
#ifndef ZQBAR_HELPER
#define ZQBAR_HELPER "/Library/Application Support/Morvane/mrvhelper"
#endif
#ifndef ZQBAR_BUNDLE_RESOURCES
#define ZQBAR_BUNDLE_RESOURCES ""
#endif

namespace zq::zqbar {

namespace {

std::string env(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset, so HOME set to an empty value still yields the fallback
  // "/".
  return v && *v ? std::string(v) : fallback;
}

std::string home() { return env("HOME", "/"); }

}  // namespace

Paths defaultPaths() {
  namespace fs = std::filesystem;
  Paths p;
  std::error_code ec;
  // When the link cannot be read, ec is set instead of throwing and executable stays empty, which
  // skips the bundle lookup below.
  p.executable = fs::read_symlink("/proc/self/exe", ec).string();

  // A bundle's program lies in Contents/MacOS beside Contents/Resources; a program run
  // from the build's bin folder uses the bundle the build assembled.
  std::string bundled;
  if (!p.executable.empty()) {
    // Two levels up, then Resources: /x/Contents/MacOS/zqbar gives /x/Contents/Resources, used
    // only if it is a directory.
    auto candidate = fs::path(p.executable).parent_path().parent_path() / "Resources";
    if (fs::is_directory(candidate, ec)) bundled = candidate.string();
  }
  // Precedence is ZQBAR_RESOURCES, then the detected bundle folder, then the compiled default.
  p.resourcePath = env("ZQBAR_RESOURCES", bundled.empty() ? ZQBAR_BUNDLE_RESOURCES : bundled);

#ifdef __APPLE__
  p.libraryPath = home() + "/Library";
  p.defaultsPath = p.libraryPath + "/Preferences/com.morvane.zqbar.plist";
#else
  p.libraryPath = env("XDG_DATA_HOME", home() + "/.local/share");
  std::string config = env("XDG_CONFIG_HOME", home() + "/.config");
  p.defaultsPath = config + "/zqbar/com.morvane.zqbar.plist";
  p.autostartEntry = config + "/autostart/zqbar.desktop";
#endif
  p.launchctl = env("ZQBAR_LAUNCHCTL", ZQBAR_LAUNCHCTL);
  p.helper = env("ZQBAR_HELPER", ZQBAR_HELPER);
  p.accountURL = env("ZQBAR_ACCOUNT_URL", ZQBAR_ACCOUNT_URL);
  while (!p.accountURL.empty() && p.accountURL.back() == '/') p.accountURL.pop_back();
  p.opener = env("ZQBAR_OPENER", "xdg-open");
  return p;
}

}  // namespace zq::zqbar
