/*
 * Checks what start-up, run through start(), does before any sign-in answer arrives: install the
 * helper if it is missing, write and load the launch agent, apply the proxy setting, set login at
 * start-up, and request the app id. Stored defaults are read once, the menu and status item are
 * built, and a repeating health timer is scheduled that the scripted run loop fires against the
 * fake clock now. The tests compare the journal in order, the agent file under the library path,
 * the controller's fields, and the timer's behaviour under run-loop modes.
 */
#include <fstream>
#include <sstream>

#include "zqbar/tests/scripted_platform.h"

namespace zq::zqbar::testing {
namespace {

// Returns the whole file as one string, which is empty if the file cannot be opened.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class StartUp : public Controller {};

TEST_F(StartUp, FirstStartEnablesAutoModeBeforeSignIn) {
  // With the helper gone, start-up first installs it with admin rights through the bundled script.
  std::filesystem::remove(platform.paths.helper);
  start();

  std::string agent = platform.paths.libraryPath + "/LaunchAgents/com.morvane.zqld.plist";
  std::string res = platform.paths.resourcePath;
  // Order matters: the agent is loaded before the tool sets the global proxy, and the app-id
  // request comes last.
  std::vector<std::string> expected = {
      "admin " + res + "/install_helper.sh " + platform.paths.helper,
      "run launchctl load " + agent,
      helperRun("global 127.0.0.1:9578"),
      "login on",
      "GET http://127.0.0.1:9678/v0/appid",
  };
  EXPECT_EQ(journal.lines, expected) << journal.text();

  EXPECT_TRUE(d.bStatus);
  EXPECT_TRUE(d.bStartup);
  EXPECT_TRUE(d.AutoMod);
  EXPECT_TRUE(d.inited);
  // With no remembered line, proxyCode stays empty and inited is true.
  EXPECT_FALSE(d.proxyCode);
  EXPECT_FALSE(d.bHealth);
  EXPECT_EQ(d.step, 0);

  // Before any answer: no check marks, the line item hidden, the idle image.
  for (auto& item : {d.statusMenuItem, d.autoMenuItem, d.pacMenuItem}) {
    EXPECT_EQ(item->state, ControlState::Off) << item->title;
  }
  EXPECT_EQ(d.startupMenuItem->state, ControlState::On);
  EXPECT_TRUE(d.proxiesMenuItem->hidden);
  EXPECT_EQ(image(), "logo2");
  EXPECT_TRUE(d.statusItem->highlightMode);
  EXPECT_EQ(d.statusItem->length, 20);
  EXPECT_EQ(d.menu->title, "zqmenu");
  EXPECT_EQ(d.menu->minimumWidth, 200);

  ASSERT_TRUE(d.healthTimer);
  // Fires every twenty minutes, repeating, in the default run-loop mode only.
  EXPECT_EQ(d.healthTimer->interval(), std::chrono::seconds(1200));
  EXPECT_TRUE(d.healthTimer->repeats());
  EXPECT_EQ(d.healthTimer->mode(), RunLoopMode::Default);
  EXPECT_FALSE(d.whitelistWindowController->isWindowLoaded());
  // The whitelist window is not loaded at start and points at zqld's -http address.
  EXPECT_EQ(d.whitelistWindowController->path(), "127.0.0.1:9678");
}

TEST_F(StartUp, WritesTheAgentFileWithItsFourKeysInOrder) {
  start();
  std::string res = platform.paths.resourcePath;
  // The four keys appear in this order; the arguments give zqld its -http, -proxy and -sock
  // addresses and its docroot, the same 9678 and 9578 used by the requests and the tool runs.
  std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key>\n"
      "\t<string>com.morvane.zqld</string>\n"
      "\t<key>ProgramArguments</key>\n"
      "\t<array>\n"
      "\t\t<string>" + res + "/zqld</string>\n"
      "\t\t<string>-http=127.0.0.1:9678</string>\n"
      "\t\t<string>-proxy=127.0.0.1:9778</string>\n"
      "\t\t<string>-sock=127.0.0.1:9578</string>\n"
      "\t\t<string>-root=" + res + "/docroot</string>\n"
      "\t</array>\n"
      "\t<key>StandardErrorPath</key>\n"
      "\t<string>/tmp/zqld.log</string>\n"
      "\t<key>KeepAlive</key>\n"
      "\t<true/>\n"
      "</dict>\n"
      "</plist>\n";
  EXPECT_EQ(readFile(platform.paths.libraryPath + "/LaunchAgents/com.morvane.zqld.plist"), expected);
}

// Each row: defaults stored before the start, and what the start makes of them.
struct StoredDefaults {
  const char* name;
  PlistDict stored;
  // Expected fields after start-up.
  bool bStatus, bStartup, inited;
  std::optional<std::string> proxyCode;
  const char* setting;  // the tool run of the start-up, before sign-in
};

void PrintTo(const StoredDefaults& row, std::ostream* os) { *os << row.name; }

class StartUpDefaults : public Controller, public ::testing::WithParamInterface<StoredDefaults> {};

TEST_P(StartUpDefaults, AreReadOnce) {
  const auto& row = GetParam();
  // Bools are stored with setBool and strings with setObject; the text "NO" under mrvstatus reads
  // as false.
  for (auto& [k, v] : row.stored) {
    if (auto* b = std::get_if<bool>(&v.value)) defaults.setBool(*b, k);
    if (auto* s = std::get_if<std::string>(&v.value)) defaults.setObject(*s, k);
  }
  start();
  EXPECT_EQ(d.bStatus, row.bStatus);
  EXPECT_EQ(d.bStartup, row.bStartup);
  EXPECT_EQ(d.inited, row.inited);
  EXPECT_EQ(d.proxyCode, row.proxyCode);
  // Auto mode is on in every row, even when mrvmode is stored as false.
  EXPECT_TRUE(d.AutoMod);
  auto runs = journal.starting("run mrvhelper");
  // Start-up runs the tool twice: -v first, then the setting.
  ASSERT_EQ(runs.size(), 2u) << journal.text();
  EXPECT_EQ(runs[0], helperRun("-v"));
  EXPECT_EQ(runs[1], helperRun(row.setting));
  EXPECT_EQ(journal.starting("login")[0], std::string("login ") + (row.bStartup ? "on" : "off"));
  EXPECT_EQ(image(), "logo2");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StartUpDefaults,
    ::testing::Values(
        StoredDefaults{"none", {}, true, true, true, std::nullopt, "global 127.0.0.1:9578"},
        StoredDefaults{"statusOff", {{"mrvstatus", Plist{false}}}, false, true, true, std::nullopt, "off"},
        StoredDefaults{"startupOff", {{"mrvstartup", Plist{false}}}, true, false, true, std::nullopt,
                       "global 127.0.0.1:9578"},
        StoredDefaults{"statusAsText", {{"mrvstatus", Plist{std::string("NO")}}}, false, true, true, std::nullopt,
                       "off"},
        StoredDefaults{"modeIgnored", {{"mrvmode", Plist{false}}}, true, true, true, std::nullopt,
                       "global 127.0.0.1:9578"},
        StoredDefaults{"rememberedLine", {{"mrvproxy", Plist{std::string("hk-2")}}}, true, true, false,
                       std::string("hk-2"), "global 127.0.0.1:9578"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartUp, FirstTickComesAfterTwentyMinutesAndWaitsForMenuTracking) {
  start();
  http.fail("/v0/appid", "Could not connect to the server.");
  size_t before = journal.starting("GET").size();

  // At 1199 seconds the 1200-second timer is not yet due.
  now += std::chrono::seconds(1199);
  loop.runUntilIdle();
  EXPECT_EQ(journal.starting("GET").size(), before);

  // The tick falls due while the menu is open and fires when it closes.
  loop.setMode(RunLoopMode::EventTracking);
  // Run in EventTracking mode, the due timer is held; back in Default it sends one app-id request,
  // as step is still 0.
  now += std::chrono::seconds(1);
  loop.runUntilIdle();
  EXPECT_EQ(journal.starting("GET").size(), before);
  loop.setMode(RunLoopMode::Default);
  loop.runUntilIdle();
  auto gets = journal.starting("GET");
  ASSERT_EQ(gets.size(), before + 1);
  EXPECT_EQ(gets.back(), "GET http://127.0.0.1:9678/v0/appid");
}

TEST_F(StartUp, GoesOnWithoutConfiguration) {
  // Without the configuration file, configures is false, the request URL has an empty host, and
  // the menu is still built with all 13 items.
  std::filesystem::remove(platform.paths.resourcePath + "/mrv.plist");
  d.applicationDidFinishLaunching();
  EXPECT_FALSE(d.configures);
  EXPECT_EQ(journal.starting("GET"), std::vector<std::string>{"GET http:///v0/appid"});
  EXPECT_EQ(d.menu->items.size(), 13u);
}

}  // namespace
}  // namespace zq::zqbar::testing
