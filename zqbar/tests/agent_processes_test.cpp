// The launch agent and the system-proxy tool with real child processes and the stand-ins.
#include <sys/stat.h>

#include "tests/support/process.h"
#include "zqbar/tests/scripted_platform.h"

namespace zq::zqbar::testing {
namespace {

// Creates the missing parent folders, writes a shell script, and marks it 0755 so the process
// runner can start it as a program.
void writeScript(const std::string& path, const std::string& body) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
}

// Returns the last line of the file, or an empty string when the file is missing or empty. The
// tests read the helper's state file this way to see the last setting it recorded.
std::string lastLine(const std::string& path) {
  std::ifstream in(path);
  std::string l, last;
  while (std::getline(in, l)) last = l;
  return last;
}

// Points the scripted runners at real ones, so each run is still journaled and then really made.
// MRVHELPER_STATE tells the test tool which file to record its settings in.
class RealProcesses : public Controller {
 protected:
  void SetUp() override {
    processes.real = &posix;
    privileged.real = &pkexec;
    ::setenv("MRVHELPER_STATE", state.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override { ::unsetenv("MRVHELPER_STATE"); }

  PosixProcessRunner posix;
  // The privileged runner starts its scripts through the same POSIX runner.
  PkexecRunner pkexec{posix};
  std::string state = dir.path + "/helper-state";
};

// Only an exact "1.2.1" on standard output passes. A trailing newline, a longer version, a leading
// blank, output on standard error, or no output all fail. Once the tool is removed, the check
// fails as well.
TEST_F(RealProcesses, VersionCheckComparesTheWholeOutput) {
  const std::pair<const char*, bool> rows[] = {
      {"printf '1.2.1'", true},    {"printf '1.2.1\\n'", false}, {"printf '1.2.10'", false},
      {"printf ' 1.2.1'", false},  {"printf '1.2.1' >&2", false}, {"exit 0", false},
  };
  for (auto [body, ok] : rows) {
    writeScript(platform.paths.helper, std::string(body) + "\n");
    EXPECT_EQ(d.isHelperVersionOK(), ok) << body;
  }
  std::filesystem::remove(platform.paths.helper);
  EXPECT_FALSE(d.isHelperVersionOK());
}

// The resource folder holds a blank, an apostrophe and double quotes, so the script path and its
// argument must reach the privileged runner as whole arguments.
TEST_F(RealProcesses, InstallsFromAResourceFolderWithABlankAndAQuote) {
  platform.paths.resourcePath = dir.path + "/My Apps/Bob's \"zq\"/zqbar.app/Contents/Resources";
  std::filesystem::create_directories(platform.paths.resourcePath);
  std::filesystem::copy_file(zq::testing::binPath("install_helper.sh"),
                             platform.paths.resourcePath + "/install_helper.sh");
  platform.paths.helper = dir.path + "/installed/mrvhelper";
  platform.paths.launchctl = dir.path + "/no-launchctl";
  start();

  // The first thing journaled is the privileged install, with the script path and the install
  // target as its two arguments.
  EXPECT_EQ(journal.lines[0], "admin " + platform.paths.resourcePath + "/install_helper.sh " + platform.paths.helper);
  EXPECT_TRUE(d.isHelperVersionOK()) << "the script did not install the tool";
  // The start-up's own tool run already went to the installed tool.
  EXPECT_EQ(lastLine(state), "global 127.0.0.1:9578");

  auto agent = readPlistFile(platform.paths.libraryPath + "/LaunchAgents/com.morvane.zqld.plist");
  ASSERT_TRUE(agent);
  auto& dict = std::get<PlistDict>(agent->value);
  // The second dictionary entry is read as the agent's argument array: five arguments, the first
  // being the resource folder's zqld and the last its docroot flag.
  auto& args = std::get<PlistArray>(dict[1].second.value);
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(std::get<std::string>(args[0].value), platform.paths.resourcePath + "/zqld");
  EXPECT_EQ(std::get<std::string>(args[4].value), "-root=" + platform.paths.resourcePath + "/docroot");

  // A current tool is not installed again.
  journal.lines.clear();
  // The tool installed above now passes the version check, so no privileged run follows.
  d.installHelpers();
  EXPECT_EQ(journal.starting("admin").size(), 0u) << journal.text();
}

TEST_F(RealProcesses, ToolSettingsReachTheTool) {
  // The script passes every argument on to the test tool, which records the setting in the state
  // file.
  writeScript(platform.paths.helper, "exec " + zq::testing::binPath("mrvhelper") + " \"$@\"\n");
  start();
  // With AutoMod false, switching on records "auto" with the PAC URL on the config's HTTP address.
  d.AutoMod = false;
  d.toggleSystemProxy(true);
  EXPECT_EQ(lastLine(state), "auto http://127.0.0.1:9678/proxy.pac");
  d.toggleSystemProxy(false);
  EXPECT_EQ(lastLine(state), "off");
}

TEST_F(RealProcesses, ToolThatFillsBothPipesDoesNotStall) {
  // 1 MiB on each output, the error one first: a reader of one pipe only would block.
  writeScript(platform.paths.helper, "head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero\n");
  // 1 MiB is more than a pipe buffer holds, so the runner has to drain standard output and
  // standard error together for both sizes to come back whole.
  ProcessResult r = posix.run({platform.paths.helper, {"off"}, true, true});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.out.size(), 1048576u);
  EXPECT_EQ(r.err.size(), 1048576u);
}

TEST_F(RealProcesses, QuitWithTheToolMissingStillUnloadsAndEnds) {
  start();
  // Nothing is loaded: the stand-in's unload fails, and the app goes on all the same.
  platform.paths.launchctl = zq::testing::binPath("launchctl");
  ::setenv("LAUNCHCTL_STATE_DIR", (dir.path + "/launchd").c_str(), 1);
  // With the tool gone, its "off" run cannot start; the journal must still show the unload and
  // then that run, and the app must still terminate.
  std::filesystem::remove(platform.paths.helper);
  journal.lines.clear();
  d.exit();
  ::unsetenv("LAUNCHCTL_STATE_DIR");
  EXPECT_EQ(journal.lines,
            (std::vector<std::string>{
                "run launchctl unload " + platform.paths.libraryPath + "/LaunchAgents/com.morvane.zqld.plist",
                helperRun("off")}));
  EXPECT_TRUE(app.terminated());
}

}  // namespace
}  // namespace zq::zqbar::testing
