/*
 * Tests drive the status-bar controller through a scripted platform: start() builds the menu,
 * signIn supplies a line table, click() fires a menu item, and the journal records each outside
 * effect (HTTP requests, tool runs, opened pages, login changes). A test takes a mark on the
 * journal and compares only what was added after it. Stored settings are checked by rereading the
 * defaults file, so a value counts only once it has been flushed. A parameterized suite checks the
 * status image and the line checkmarks across combinations of service state and active line.
 */
#include "zqbar/tests/scripted_platform.h"

namespace zq::zqbar::testing {
namespace {

class StatusMenu : public Controller {
 protected:
  // Separators become "----" so that order comparisons also pin where the separators sit.
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (auto& i : d.menu->items) out.push_back(i->isSeparator ? "----" : i->title);
    return out;
  }
  bool storedBool(const std::string& key) {
    // A second UserDefaults on the same path sees only what synchronize wrote, not the
    // controller's in-memory values.
    UserDefaults fromDisk(defaults.path());
    auto v = fromDisk.objectForKey(key);
    // A key that was never flushed fails here, and the function then returns false.
    EXPECT_TRUE(v) << key << " was not flushed";
    return v && boolValue(*v);
  }
};

TEST_F(StatusMenu, ItemsInOrderWithNoKeysAndNoTargets) {
  start();
  EXPECT_EQ(titles(), (std::vector<std::string>{"启用加速服务", "----", "自检测模式:慢", "白名单模式:快", "----",
                                                "加速白名单", "选择加速线路", "----", "开机启动", "退出", "----",
                                                "关于Morvane 1.2.1", "账号: demo"}));
  // Every item that is not a separator is collected, so the item with an empty action keeps its
  // place in the expected list.
  std::vector<std::string> actions;
  for (auto& i : d.menu->items) {
    if (i->isSeparator) continue;
    actions.push_back(i->action);
    // With no target set, each action must be answered by something along the responder chain, and
    // targetForAction checks that it is.
    EXPECT_EQ(i->target, nullptr) << i->title;
    EXPECT_EQ(i->keyEquivalent, "") << i->title;
    if (!i->action.empty()) {
      // The item with an empty action is skipped, because it has nothing to route.
      EXPECT_TRUE(app.targetForAction(i->action, nullptr)) << i->title << " is disabled";
    }
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"toggleStatus", "modeAuto", "modePAC", "whitelist", "", "toggleStartup",
                                               "exit", "about", "account"}));
  // The selected image is "logo" and the unselected one is "logo2"; both are 16 on a side.
  ASSERT_TRUE(d.imageSel && d.imageUnsel);
  EXPECT_EQ(d.imageSel->name, "logo");
  EXPECT_EQ(d.imageUnsel->name, "logo2");
  EXPECT_EQ(d.imageSel->width, 16);
  EXPECT_EQ(d.imageUnsel->height, 16);
  EXPECT_EQ(d.statusItem->menu, d.menu);
}

// When the appid request fails, clicking enable before any line list adds only that one GET and
// runs no tool. The service flag still turns on and is flushed, but the item stays Off.
TEST_F(StatusMenu, EnableBeforeTheFirstListRestartsSignIn) {
  start();
  http.fail("/v0/appid", "down");
  size_t mark = journal.lines.size();
  click(d.statusMenuItem);
  EXPECT_EQ(std::vector<std::string>(journal.lines.begin() + long(mark), journal.lines.end()),
            std::vector<std::string>{"GET http://127.0.0.1:9678/v0/appid"});
  EXPECT_TRUE(d.bStatus);
  EXPECT_TRUE(storedBool("mrvstatus"));
  EXPECT_EQ(d.statusMenuItem->state, ControlState::Off);
}

// After signIn the service is on. The first click disables it with one "off" run. The second click
// enables it, runs the global setting twice and sends no GET.
TEST_F(StatusMenu, EnablingWhileHealthyRunsTheToolTwiceDisablingOnce) {
  start();
  signIn(json::array({line("jp", "东京")}));

  size_t mark = journal.lines.size();
  click(d.statusMenuItem);
  // journal.starting keeps only the lines after mark that begin with the given word.
  EXPECT_EQ(journal.starting("run", mark), std::vector<std::string>{helperRun("off")});
  EXPECT_FALSE(d.bStatus);
  EXPECT_FALSE(storedBool("mrvstatus"));
  EXPECT_EQ(d.statusMenuItem->state, ControlState::Off);
  EXPECT_EQ(d.autoMenuItem->state, ControlState::Off);

  mark = journal.lines.size();
  click(d.statusMenuItem);
  EXPECT_EQ(journal.starting("run", mark),
            (std::vector<std::string>{helperRun("global 127.0.0.1:9578"), helperRun("global 127.0.0.1:9578")}));
  EXPECT_TRUE(storedBool("mrvstatus"));
  EXPECT_EQ(d.statusMenuItem->state, ControlState::On);
  EXPECT_TRUE(journal.starting("GET", mark).empty());
}

// Picking PAC while enabled and healthy applies at once with a single run.
TEST_F(StatusMenu, ModesApplyAtOnceOnlyWhileEnabledAndHealthy) {
  start();
  signIn(json::array({line("jp", "东京")}));
  size_t mark = journal.lines.size();
  click(d.pacMenuItem);
  EXPECT_EQ(journal.starting("run", mark),
            std::vector<std::string>{helperRun("auto http://127.0.0.1:9678/proxy.pac")});
  EXPECT_EQ(d.pacMenuItem->state, ControlState::On);
  EXPECT_EQ(d.autoMenuItem->state, ControlState::Off);
  // This reads the in-memory defaults, so the mode is checked before any flush.
  EXPECT_FALSE(boolValue(*defaults.objectForKey("mrvmode")));

  click(d.statusMenuItem);  // disable
  mark = journal.lines.size();
  // While the service is disabled, mode clicks run nothing; AutoMod changes, but the auto item
  // stays Off.
  click(d.autoMenuItem);
  EXPECT_TRUE(journal.starting("run", mark).empty());
  EXPECT_TRUE(d.AutoMod);
  EXPECT_EQ(d.autoMenuItem->state, ControlState::Off);
  click(d.pacMenuItem);
  EXPECT_FALSE(d.AutoMod);

  // The mode picked while disabled is used when the service is enabled again.
  mark = journal.lines.size();
  // Enabling again runs the PAC setting twice, the same double run that the global mode gets.
  click(d.statusMenuItem);
  EXPECT_EQ(journal.starting("run", mark),
            (std::vector<std::string>{helperRun("auto http://127.0.0.1:9678/proxy.pac"),
                                      helperRun("auto http://127.0.0.1:9678/proxy.pac")}));
  EXPECT_EQ(d.pacMenuItem->state, ControlState::On);
}

// Rows: whether the service is enabled and which line is active, and what the menu shows.
struct ImageRow {
  // Becomes the test's name through PrintTo and the name generator.
  const char* name;
  // False writes mrvstatus as false before start, so the controller reads it at launch.
  bool enabled;
  // The code put into proxyCode; nullopt means no active line.
  std::optional<std::string> active;
  // The image name expected from image().
  const char* image;
  // The expected state of the line-selection item.
  ControlState lineItem;
  // The titles of the line items expected to carry a check.
  std::vector<std::string> checked;
};

// Makes gtest print the row's name instead of its raw bytes.
void PrintTo(const ImageRow& row, std::ostream* os) { *os << row.name; }

class StatusImage : public Controller, public ::testing::WithParamInterface<ImageRow> {};

TEST_P(StatusImage, FollowsServiceAndActiveLine) {
  const auto& row = GetParam();
  if (!row.enabled) defaults.setBool(false, "mrvstatus");
  start();
  signIn(json::array({line("jp", "东京"), line("hk", "香港")}));
  // proxyCode is set directly and updateMenu recomputes from it, so no line selection request is
  // made.
  d.proxyCode = row.active;
  d.updateMenu();
  EXPECT_EQ(image(), row.image);
  EXPECT_EQ(d.proxiesMenuItem->state, row.lineItem);
  EXPECT_EQ(checkedLines(), row.checked);
}

// The image is "logo" only when the service is on and the active code is in the table. A listed
// line keeps its check even while disabled, and an unlisted code or no code checks nothing.
INSTANTIATE_TEST_SUITE_P(
    Rows, StatusImage,
    ::testing::Values(ImageRow{"activeListed", true, "hk", "logo", ControlState::On, {"香港"}},
                      ImageRow{"activeListedButDisabled", false, "hk", "logo2", ControlState::Off, {"香港"}},
                      ImageRow{"activeNotListed", true, "us", "logo2", ControlState::Off, {}},
                      ImageRow{"noneActive", true, std::nullopt, "logo2", ControlState::Off, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Launch at login starts on. One click turns it off and runs the tool once with the global
// setting; a second click turns it back on.
TEST_F(StatusMenu, LaunchAtLoginTogglesAndEveryHealthyUpdateRunsTheTool) {
  start();
  signIn(json::array({line("jp", "东京")}));
  size_t mark = journal.lines.size();
  click(d.startupMenuItem);
  EXPECT_EQ(std::vector<std::string>(journal.lines.begin() + long(mark), journal.lines.end()),
            (std::vector<std::string>{"login off", helperRun("global 127.0.0.1:9578")}));
  EXPECT_FALSE(storedBool("mrvstartup"));
  EXPECT_EQ(d.startupMenuItem->state, ControlState::Off);
  click(d.startupMenuItem);
  EXPECT_TRUE(storedBool("mrvstartup"));
  EXPECT_EQ(d.startupMenuItem->state, ControlState::On);
}

TEST_F(StatusMenu, WebPagesCarrySiteSecretAndToken) {
  // The "/" in the secret and the space in the token below check that both are percent-encoded in
  // the account page's URL.
  config["secret"] = "se/cret";
  start();
  // Finds the first item whose title starts with prefix, and returns a null pointer when none
  // does.
  auto item = [&](const std::string& prefix) {
    for (auto& i : d.menu->items) {
      if (i->title.rfind(prefix, 0) == 0) return i;
    }
    return MenuItemPtr();
  };
  click(item("关于"));
  click(item("账号"));  // no token yet: the site's base page
  signIn(json::array());
  d.token = "t 1";
  click(item("账号"));
  // All three opens are expected in click order, and the first account click comes before any
  // token is set.
  EXPECT_EQ(journal.starting("open"),
            (std::vector<std::string>{"open http://www.zq.test/release", "open http://www.zq.test",
                                      "open http://www.zq.test/account/se%2Fcret/t%201"}));
}

TEST_F(StatusMenu, WhitelistWindowLoadsThePageOnce) {
  start();
  // The first click loads the window from its nib and a web view sized to fill it.
  click(d.whitesMenuItem);
  Window* w = d.whitelistWindowController->window();
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(app.keyWindow(), w);
  EXPECT_TRUE(app.isActive());
  auto web = d.whitelistWindowController->webView();
  ASSERT_TRUE(web);
  EXPECT_EQ(web->mainFrameURL(), "http://127.0.0.1:9678");
  EXPECT_EQ(web->frame().width, w->frame().width);
  EXPECT_EQ(web->frame().height, w->frame().height);
  EXPECT_EQ(w->contentView(), web);

  // Closing only hides the window; the second click shows the same window and web view again.
  w->close();
  EXPECT_FALSE(w->isVisible());
  click(d.whitesMenuItem);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(d.whitelistWindowController->webView(), web);
  // One load of the page and one window load in all show that nothing is rebuilt when the window
  // is shown again.
  EXPECT_EQ(web->loads(), 1);
  EXPECT_EQ(windows.loaded, 1);
}

TEST_F(StatusMenu, QuitUnloadsTheAgentAndTurnsTheProxyOffEvenWithoutTheTool) {
  start();
  // The helper binary is marked missing, yet quitting still journals the "off" run.
  processes.missing.insert(platform.paths.helper);
  size_t mark = journal.lines.size();
  // Index 9 is the quit item, going by the order checked in the first test, separators counted.
  auto quit = d.menu->items[9];
  ASSERT_EQ(quit->title, "退出");
  click(quit);
  EXPECT_EQ(std::vector<std::string>(journal.lines.begin() + long(mark), journal.lines.end()),
            (std::vector<std::string>{
                "run launchctl unload " + platform.paths.libraryPath + "/LaunchAgents/com.morvane.zqld.plist",
                helperRun("off")}));
  EXPECT_TRUE(app.terminated());
}

}  // namespace
}  // namespace zq::zqbar::testing
