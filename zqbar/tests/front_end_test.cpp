/*
 * Checks the headless front end, which prints the whole menu as text, takes clicks and key chords
 * by title, loads windows from plist descriptions and prints notices. It also checks how
 * UserDefaults reads booleans and keeps values in its file. The front end is built on the
 * Controller fixture's application, status bar and temporary folder, and it writes to an in-memory
 * stream.
 */
#include <sstream>

#include "zqbar/headless_front_end.h"
#include "zqbar/tests/scripted_platform.h"

namespace zq::zqbar::testing {
namespace {

class HeadlessMenu : public Controller {
 protected:
  std::ostringstream out;
  // Members start in declaration order, so out exists before the front end is given a reference to
  // it.
  HeadlessFrontEnd front{app, bar, dir.path, out};
};

TEST_F(HeadlessMenu, PrintsTheMenuAndTakesClicksByTitle) {
  start();
  // Before sign-in, the line-choice item is hidden and a click on its title is refused.
  EXPECT_FALSE(front.handleLine("选择加速线路")) << "a hidden item cannot be clicked";
  signIn(json::array({line("jp", "东京"), line("hk", "香港")}));
  EXPECT_TRUE(front.handleLine("香港"));
  http.answer("/v0/access/set", envelope(200, "OK"));

  // In the render, "[x]" marks items that are on, submenu lines are indented, separators print as
  // "----", and the header names the status image.
  EXPECT_EQ(front.render(),
            "== status image: logo\n"
            "[x] 启用加速服务\n"
            "----\n"
            "[x] 自检测模式:慢\n"
            "[ ] 白名单模式:快\n"
            "----\n"
            "[ ] 加速白名单\n"
            "[x] 选择加速线路\n"
            "    [ ] 东京\n"
            "    [x] 香港\n"
            "----\n"
            "[x] 开机启动\n"
            "[ ] 退出\n"
            "----\n"
            "[ ] 关于Morvane 1.2.1\n"
            "[ ] 账号: demo\n"
            "== end\n");

  EXPECT_TRUE(front.handleLine("启用加速服务"));  // no target: along the chain
  // The app is healthy after sign-in, so the click flips the service off.
  EXPECT_FALSE(d.bStatus);
  EXPECT_FALSE(front.handleLine("no such title"));
  // A separator's printed text is not a clickable title.
  EXPECT_FALSE(front.handleLine("----"));

  EXPECT_TRUE(front.handleLine("加速白名单"));
  Window* w = d.whitelistWindowController->window();
  EXPECT_TRUE(w->isVisible());
  // "key cmd+w" sends Command-W to the key window, which closes the whitelist window; an unknown
  // modifier name is refused.
  EXPECT_TRUE(front.handleLine("key cmd+w"));
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(front.handleLine("key hyper+w"));
}

TEST_F(HeadlessMenu, WindowsComeFromTheirDescriptionAndArePrinted) {
  // The description gives only a title and a width; the height, which the file does not set, comes
  // out as 600.
  writeConfig(dir.path + "/WhiteListWindowController.plist", {{"title", "加速白名单"}, {"width", "640"}});
  auto w = front.loadWindow("WhiteListWindowController");
  EXPECT_EQ(w->title(), "加速白名单");
  EXPECT_EQ(w->frame().width, 640);
  EXPECT_EQ(w->frame().height, 600);
  auto web = front.makeWebView({0, 0, 640, 600});
  web->setMainFrameURL("http://127.0.0.1:9678");
  w->setContentView(web);
  w->makeKeyAndOrderFront(nullptr);
  // A shown window is listed with its title and the URL its web view loaded.
  EXPECT_NE(front.render().find("window 加速白名单: shown http://127.0.0.1:9678\n"), std::string::npos)
      << front.render();
}

TEST_F(HeadlessMenu, PrintsNoticesWithTheirSubtitles) {
  // A missing subtitle prints as nothing after the bar, unlike the journal's "(none)".
  front.setDelegate(&d);
  app.activateIgnoringOtherApps(true);
  front.scheduleNotification({"提醒", "线路【香港】启用成功! ", true, "关闭", "详情"});
  front.scheduleNotification({"提醒", std::nullopt, true, "关闭", "详情"});
  EXPECT_EQ(out.str(), "notice: 提醒 | 线路【香港】启用成功! \nnotice: 提醒 | \n");
}

TEST(UserDefaultsValues, ReadAsBooleans) {
  // Booleans are read as they are and numbers by whether they are nonzero. Strings count as true
  // for "YES", " true", "007" and "-1", and as false for "0", "NO" and the empty string.
  const std::pair<Plist, bool> rows[] = {
      {Plist{true}, true},          {Plist{false}, false},          {Plist{int64_t(2)}, true},
      {Plist{int64_t(0)}, false},   {Plist{std::string("YES")}, true}, {Plist{std::string(" true")}, true},
      {Plist{std::string("007")}, true}, {Plist{std::string("0")}, false}, {Plist{std::string("NO")}, false},
      {Plist{std::string("")}, false}, {Plist{std::string("-1")}, true}, {Plist{0.0}, false},
  };
  for (const auto& [value, expected] : rows) EXPECT_EQ(boolValue(value), expected) << plistText(value);
}

TEST(UserDefaultsValues, SurviveInTheirFileAcrossRuns) {
  TempDir dir;
  std::string path = dir.path + "/config/zqbar/defaults.plist";
  {
    // The nested config folders do not exist yet, so the successful synchronize shows that they
    // are created. The key that is set and then removed must not reach the file.
    UserDefaults d(path);
    d.setBool(false, "mrvstatus");
    d.setObject("hk 2", "mrvproxy");
    d.setObject("gone", "mrvmode");
    d.removeObjectForKey("mrvmode");
    ASSERT_TRUE(d.synchronize());
  }
  UserDefaults again(path);
  ASSERT_TRUE(again.objectForKey("mrvstatus"));
  EXPECT_FALSE(boolValue(*again.objectForKey("mrvstatus")));
  EXPECT_EQ(plistText(*again.objectForKey("mrvproxy")), "hk 2");
  EXPECT_FALSE(again.objectForKey("mrvmode"));
  // A broken file starts empty.
  std::ofstream(path) << "not a plist";
  EXPECT_FALSE(UserDefaults(path).objectForKey("mrvstatus"));
}

}  // namespace
}  // namespace zq::zqbar::testing
