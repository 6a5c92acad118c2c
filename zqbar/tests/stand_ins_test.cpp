// The stand-ins for what lies outside the system: launchctl, the system-proxy tool and
// its install script.
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/process.h"
#include "zqbar/property_list.h"
#include "zqbar/tests/scripted_platform.h"

namespace zq::zqbar::testing {
namespace {

using namespace std::chrono_literals;
using zq::testing::binPath;
using zq::testing::ProcessOptions;
using zq::testing::run;

// Returns the whole file as one string, which is empty if the file cannot be opened.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Collects the pid from each "started <pid>" line in log order; the job prints one such line each
// time it starts.
std::vector<std::string> startedPids(const std::string& log) {
  std::vector<std::string> out;
  std::regex re("started (\\d+)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// Each test gets its own launchctl state directory and a job that writes its shell's pid to the
// log and then sleeps, kept alive so that a killed run is started again.
class LaunchctlStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    options.env["LAUNCHCTL_STATE_DIR"] = dir.path + "/state";
    PlistDict job{
        {"Label", Plist{std::string("test.job")}},
        {"ProgramArguments", Plist{PlistArray{Plist{std::string("/bin/sh")}, Plist{std::string("-c")},
                                              Plist{std::string("echo started $$ >&2; exec sleep 30")}}}},
        {"StandardErrorPath", Plist{log}},
        {"KeepAlive", Plist{true}},
    };
    writePlistFile(agent, Plist{job}, false);
    // Seeded so the tests can tell appending from overwriting.
    std::ofstream(log) << "earlier run\n";
  }
  // Unloads whatever the test left loaded, so no sleeping job outlives it; the result is ignored.
  void TearDown() override { launchctl({"unload", agent}); }

  zq::testing::RunResult launchctl(std::vector<std::string> args) {
    args.insert(args.begin(), binPath("launchctl"));
    return run(args, options);
  }
  // Waits until the log names `count` starts and returns their pids.
  std::vector<std::string> waitForStarts(size_t count) {
    // Polls every 20 ms for up to ten seconds; on timeout it returns the pids seen so far, which
    // may be fewer than count.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    std::vector<std::string> pids;
    while (std::chrono::steady_clock::now() < deadline) {
      pids = startedPids(readAll(log));
      if (pids.size() >= count) break;
      std::this_thread::sleep_for(20ms);
    }
    return pids;
  }

  TempDir dir;
  ProcessOptions options;
  std::string agent = dir.path + "/com.test.plist";
  std::string log = dir.path + "/job.log";
};

TEST_F(LaunchctlStandIn, LoadRestartsWhileKeptAliveAndUnloadStops) {
  auto load = launchctl({"load", agent});
  ASSERT_EQ(load.status, 0) << load.err;
  auto pids = waitForStarts(1);
  ASSERT_EQ(pids.size(), 1u) << readAll(log);
  EXPECT_EQ(readAll(log).rfind("earlier run\n", 0), 0u) << "the log is appended to";
  // list prints each running job's pid followed by a tab.
  EXPECT_NE(launchctl({"list"}).out.find(pids[0] + "\t"), std::string::npos);

  auto again = launchctl({"load", agent});
  // Loading an agent that is already loaded fails with the message checked below.
  EXPECT_NE(again.status, 0);
  EXPECT_NE(again.err.find("service already loaded"), std::string::npos) << again.err;

  // Killing the job makes KeepAlive start a second process with a new pid.
  ASSERT_EQ(::kill(std::stoi(pids[0]), SIGKILL), 0);
  pids = waitForStarts(2);
  ASSERT_EQ(pids.size(), 2u) << readAll(log);
  EXPECT_NE(pids[0], pids[1]);

  auto unload = launchctl({"unload", agent});
  EXPECT_EQ(unload.status, 0) << unload.err;
  // Signal 0 only probes whether the pid exists; a failure means the job is gone.
  EXPECT_NE(::kill(std::stoi(pids[1]), 0), 0) << "the job outlived its unload";
  EXPECT_EQ(launchctl({"list"}).out.find("test.job"), std::string::npos);
  EXPECT_NE(launchctl({"unload", agent}).status, 0) << "a second unload finds nothing";
  // Loaded again after the unload.
  EXPECT_EQ(launchctl({"load", agent}).status, 0);
  // Three starts in all, because the log kept the first two across the unload.
  EXPECT_EQ(waitForStarts(3).size(), 3u);
}

TEST_F(LaunchctlStandIn, LoadReturnsAtOnceToACallerReadingItsOutput) {
  // The caller reads standard output to its end: the supervisor must not hold it.
  auto start = std::chrono::steady_clock::now();
  zq::testing::RunResult r = launchctl({"load", agent});
  EXPECT_EQ(r.status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // Loading a plist that does not exist fails.
  EXPECT_NE(launchctl({"load", dir.path + "/missing.plist"}).status, 0);
}

class SystemProxyTool : public ::testing::Test {
 protected:
  // The tool records each setting in the state file, and the desktop-session variables are removed
  // from its environment.
  SystemProxyTool() {
    options.env["MRVHELPER_STATE"] = state;
    options.unsetEnv = {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"};
  }
  TempDir dir;
  std::string state = dir.path + "/state/proxy";
  ProcessOptions options;
};

TEST_F(SystemProxyTool, SettingsAndVersion) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string out, recorded;
  };
  // Rows run in order and share the state file: bad arguments exit with 2 and record nothing, so
  // the last line stays "off" from the row before; -v prints the version and, with the file not
  // yet written, leaves last empty.
  const Row rows[] = {
      {{"-v"}, 0, "1.2.1", ""},
      {{"global", "127.0.0.1:9578"}, 0, "", "global 127.0.0.1:9578"},
      {{"auto", "http://127.0.0.1:9678/proxy.pac"}, 0, "", "auto http://127.0.0.1:9678/proxy.pac"},
      {{"off"}, 0, "", "off"},
      {{"global"}, 2, "", "off"},
      {{"global", "127.0.0.1:port"}, 2, "", "off"},
      {{"bogus"}, 2, "", "off"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> argv{binPath("mrvhelper")};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    auto r = run(argv, options);
    EXPECT_EQ(r.status, row.status) << row.args[0] << " " << r.err;
    EXPECT_EQ(r.out, row.out) << row.args[0];
    // Keeps only the last line of the state file, which is the most recent setting.
    std::ifstream in(state);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    EXPECT_EQ(last, row.recorded) << row.args[0];
  }
}

TEST_F(SystemProxyTool, InstallScriptPutsTheToolAtTheGivenPath) {
  // The apostrophe and spaces check that the script quotes the target; the script must also create
  // these folders.
  std::string target = dir.path + "/Bob's tools/a b/mrvhelper";
  auto r = run({"/bin/bash", binPath("install_helper.sh"), target}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The installed file is executable by its owner and answers -v.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_EQ(run({target, "-v"}, options).out, "1.2.1");
  // Run again over an installed tool: replaced in place, nothing left beside it.
  ASSERT_EQ(run({"/bin/bash", binPath("install_helper.sh"), target}, options).status, 0);
  int files = 0;
  // Counts the entries beside the tool; only the tool itself may remain.
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(std::filesystem::path(target).parent_path())) ++files;
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace zq::zqbar::testing
