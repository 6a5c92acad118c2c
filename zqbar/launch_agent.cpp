// The daemon's launch agent, the system-proxy tool and the quit item.
#include <filesystem>

#include "zqbar/app_delegate.h"

namespace zq::zqbar {

std::string AppDelegate::agentPath() const { return platform_.paths.libraryPath + "/" + kAgentFile; }

// Writes the agent file with the daemon's path and its listen addresses from config, marked to be
// kept alive, then loads it; a failure to create the folder is ignored.
void AppDelegate::installAgents() {
  const std::string resources = platform_.paths.resourcePath;
  std::string path = agentPath();
  std::string program = resources + "/" + "zqld";
  PlistArray arguments{
      Plist{program},
      Plist{"-http=" + config("http")},
      Plist{"-proxy=" + config("proxy")},
      Plist{"-sock=" + config("socks5")},
      Plist{"-root=" + resources + "/" + kDocumentRootFolder},
  };
  PlistDict agent{
      {"Label", Plist{std::string(kAgentLabel)}},
      {"ProgramArguments", Plist{std::move(arguments)}},
      {"StandardErrorPath", Plist{std::string(kDaemonLog)}},
      {"KeepAlive", Plist{true}},
  };
  // macOS always has the folder; a fresh Linux account does not.
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  writePlistFile(path, Plist{std::move(agent)}, false);
  launchAgent(true);
}

void AppDelegate::launchAgent(bool load) {
  platform_.processes.run({platform_.paths.launchctl, {load ? "load" : "unload", agentPath()}, true, false});
}

// The install script runs with privileges only when the helper is missing, when its existence
// cannot be checked, or when its "-v" output differs from kHelperVersion.
void AppDelegate::installHelpers() {
  const std::string& helper = platform_.paths.helper;
  std::error_code ec;
  if (std::filesystem::exists(helper, ec) && isHelperVersionOK()) return;
  platform_.privileged.runScript(platform_.paths.resourcePath + "/" + "install_helper.sh", {helper});
}

ProcessResult AppDelegate::runHelper(std::vector<std::string> args, bool pipeStderr) {
  return platform_.processes.run({platform_.paths.helper, std::move(args), true, pipeStderr});
}

bool AppDelegate::isHelperVersionOK() {
  ProcessResult r = runHelper({"-v"}, false);
  return r.started && r.out == kHelperVersion;
}

void AppDelegate::toggleSystemProxy(bool on) {
  std::vector<std::string> args;
  if (!on) {
    args = {"off"};
  } else if (AutoMod) {
    args = {"global", config("socks5")};
  } else {
    args = {"auto", "http://" + config("http") + "/proxy.pac"};
  }
  runHelper(std::move(args), true);
}

void AppDelegate::exit() {
  // The agent is unloaded and the system proxy turned off while the app is still running, before
  // terminate.
  launchAgent(false);
  toggleSystemProxy(false);
  platform_.app.terminate(nullptr);
}

}  // namespace zq::zqbar
