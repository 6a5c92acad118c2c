/*
 * Checks picking, switching and releasing a proxy line from the submenu. Each click sends an
 * access/set or access/del request to the local HTTP service. Only a success answer changes
 * proxyCode, the stored "mrvproxy" value, the check marks, the status image and the notice. The
 * fixture signs in with three lines and a token that contains "&".
 */
#include "zqbar/tests/scripted_platform.h"

namespace zq::zqbar::testing {
namespace {

class LineAccess : public Controller {
 protected:
  void SetUp() override {
    start();
    signIn(json::array({line("jp", "东京"), line("hk 2", "香港"), line("us", "美国")}));
    // "t&1" and the line code "hk 2" exercise query encoding: they come out as "t%261" and
    // "hk%202".
    d.token = "t&1";
  }
  // A fresh UserDefaults on the same file sees only what was written to disk, not what is still
  // held in memory.
  std::optional<std::string> storedLine() {
    UserDefaults fromDisk(defaults.path());
    auto v = fromDisk.objectForKey("mrvproxy");
    return v ? std::optional(plistText(*v)) : std::nullopt;
  }
  std::vector<std::string> since(size_t mark, const std::string& prefix) { return journal.starting(prefix, mark); }
};

TEST_F(LineAccess, PickSwitchAndRelease) {
  size_t mark = journal.lines.size();
  click(lineItem("香港"));
  EXPECT_EQ(since(mark, "GET"), std::vector<std::string>{"GET http://127.0.0.1:9678/v0/access/set?token=t%261&code=hk%202"});
  http.answer("/v0/access/set", envelope(200, "OK"));
  EXPECT_EQ(d.proxyCode, "hk 2");
  EXPECT_EQ(storedLine(), "hk 2");
  EXPECT_EQ(checkedLines(), std::vector<std::string>{"香港"});
  EXPECT_EQ(image(), "logo");
  EXPECT_EQ(since(mark, "notice"), std::vector<std::string>{"notice 提醒 | 线路【香港】启用成功! "});

  // Switching sends only the take-into-use request for the new line.
  mark = journal.lines.size();
  click(lineItem("美国"));
  EXPECT_EQ(since(mark, "GET"), std::vector<std::string>{"GET http://127.0.0.1:9678/v0/access/set?token=t%261&code=us"});
  http.answer("/v0/access/set", envelope(200, "OK"));
  EXPECT_EQ(checkedLines(), std::vector<std::string>{"美国"});
  EXPECT_EQ(storedLine(), "us");

  // A click on the active line releases it.
  mark = journal.lines.size();
  click(lineItem("美国"));
  // A click on the line already in use sends a del request for it instead of a set.
  EXPECT_EQ(since(mark, "GET"), std::vector<std::string>{"GET http://127.0.0.1:9678/v0/access/del?token=t%261&code=us"});
  http.answer("/v0/access/del", envelope(200, "OK"));
  EXPECT_FALSE(d.proxyCode);
  EXPECT_FALSE(storedLine());
  EXPECT_TRUE(checkedLines().empty());
  EXPECT_EQ(d.proxiesMenuItem->state, ControlState::Off);
  EXPECT_EQ(image(), "logo2");
  EXPECT_EQ(since(mark, "notice"), std::vector<std::string>{"notice 提醒 | 线路停用成功! "});
}

// A failure answer shows its status_txt as the notice, and a transport failure shows a prompt to
// switch the service on. In each case "jp" stays in use and stays stored.
TEST_F(LineAccess, FailuresKeepTheActiveLine) {
  click(lineItem("东京"));
  http.answer("/v0/access/set", envelope(200, "OK"));

  size_t mark = journal.lines.size();
  click(lineItem("东京"));
  http.answer("/v0/access/del", envelope(500, "令牌伪造"));
  click(lineItem("香港"));
  http.answer("/v0/access/set", envelope(500, "指定代理服务不可用"));
  click(lineItem("美国"));
  http.fail("/v0/access/set", "Could not connect to the server.");
  EXPECT_EQ(since(mark, "notice"), (std::vector<std::string>{"notice 提醒 | 令牌伪造", "notice 提醒 | 指定代理服务不可用",
                                                            "notice 提醒 | 请点击菜单(启用加速服务)开始加速。"}));
  EXPECT_EQ(d.proxyCode, "jp");
  EXPECT_EQ(storedLine(), "jp");
  EXPECT_EQ(checkedLines(), std::vector<std::string>{"东京"});
}

// Each click sends its own request, even for the same line before the first answer arrives, and
// each success shows its own notice.
TEST_F(LineAccess, TwoQuickClicksSendTwoRequests) {
  size_t mark = journal.lines.size();
  click(lineItem("美国"));
  click(lineItem("美国"));
  EXPECT_EQ(since(mark, "GET").size(), 2u);
  http.answer("/v0/access/set", envelope(200, "OK"));
  http.answer("/v0/access/set", envelope(200, "OK"));
  EXPECT_EQ(since(mark, "notice"), (std::vector<std::string>{"notice 提醒 | 线路【美国】启用成功! ",
                                                            "notice 提醒 | 线路【美国】启用成功! "}));
  EXPECT_EQ(d.proxyCode, "us");
}

// tick lets the repeating timer fetch the proxy list again, which rebuilds the submenu. The answer
// for the old item must still apply by its code.
TEST_F(LineAccess, AnswerForAnItemOfAReplacedMenuStillCounts) {
  auto item = lineItem("香港");
  click(item);
  tick();
  http.answer("/v0/proxies", envelope(200, "OK", json::array({line("hk 2", "香港")})));
  ASSERT_NE(lineItem("香港"), item);
  http.answer("/v0/access/set", envelope(200, "OK"));
  EXPECT_EQ(d.proxyCode, "hk 2");
  EXPECT_EQ(checkedLines(), std::vector<std::string>{"香港"});
}

}  // namespace
}  // namespace zq::zqbar::testing
