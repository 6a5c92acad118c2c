// The controller app's whole road against the real daemon and the stand-in account
// service, through the stand-in launchctl and system-proxy tool: start, sign in, pick and
// release a line, open the web pages, quit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/daemon.h"
#include "tests/support/process.h"

namespace zq::testing {
namespace {

namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

bool accepts(const std::string& addr) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(portOf(addr)));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

// The last printed picture of the menu.
std::string lastMenu(const std::string& out) {
  auto start = out.rfind("== status image:");
  if (start == std::string::npos) return {};
  auto end = out.find("== end\n", start);
  return end == std::string::npos ? std::string() : out.substr(start, end + 7 - start);
}

template <class F>
bool eventually(F done, std::chrono::milliseconds timeout = 15s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

class ZqbarRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(binPath("zq-account"))) GTEST_SKIP() << "zq-account is not built";
    std::string tmpl = (fs::temp_directory_path() / "zqbar-road-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    home = dir + "/home";
    fs::create_directories(home);

    std::ofstream(dir + "/account.json") << R"({"secret": "road-secret", "issue": "tok-road", "accounts": {"tok-road":
      {"lines": [{"code": "jp", "name": "东京", "addr": "127.0.0.1:1", "cipher": "127.0.0.1:2"},
                 {"code": "hk", "name": "香港", "addr": "127.0.0.1:3", "cipher": "127.0.0.1:4"}]}}})";
    account = std::make_unique<Process>(
        std::vector<std::string>{binPath("zq-account"), "-listen", "127.0.0.1:0", "-config", dir + "/account.json"});
    ASSERT_TRUE(account->waitForStderr("account: listening on ")) << account->stderrText();
    ASSERT_TRUE(eventually([&] { return !listeningAddress(account->stderrText(), "account").empty(); }));
    accountAddr = listeningAddress(account->stderrText(), "account");

    // A copy of the built bundle with its own configuration. Its zqld is the real one,
    // pointed at the stand-in account service, since the agent's arguments name no -auth.
    bundle = dir + "/Apps/zqbar.app";
    fs::create_directories(dir + "/Apps");
    fs::copy(binPath("../zqbar.app"), bundle, fs::copy_options::recursive);
    res = bundle + "/Contents/Resources";
    http = "127.0.0.1:" + std::to_string(freePort());
    proxy = "127.0.0.1:" + std::to_string(freePort());
    sock = "127.0.0.1:" + std::to_string(freePort());
    std::ofstream(res + "/mrv.plist", std::ios::trunc)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>http</key><string>" << http << "</string><key>proxy</key><string>" << proxy
        << "</string><key>socks5</key><string>" << sock << "</string>"
        << "<key>version</key><string>1.2.1</string><key>account</key><string>road</string>"
        << "<key>site</key><string>http://www.zq.test</string><key>secret</key><string>road-secret</string>"
        << "</dict></plist>\n";
    fs::rename(res + "/zqld", res + "/zqld.real");
    std::ofstream(res + "/zqld") << "#!/bin/sh\nexec \"$(dirname \"$0\")/zqld.real\" \"$@\" -auth=" << accountAddr
                                 << "\n";
    chmod((res + "/zqld").c_str(), 0755);

    agent = home + "/.local/share/LaunchAgents/com.morvane.zqld.plist";
    helperState = dir + "/proxy-state";
    env = {{"HOME", home},
           {"ZQBAR_HELPER", dir + "/tools/mrvhelper"},
           {"ZQBAR_LAUNCHCTL", binPath("launchctl")},
           {"ZQBAR_ACCOUNT_URL", "http://" + accountAddr},
           {"ZQBAR_OPENER", "/bin/echo"},
           {"MRVHELPER_STATE", helperState},
           {"LAUNCHCTL_STATE_DIR", dir + "/launchd"},
           {"ZQLD_SECRET", kTestSecret}};
    unset = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY",
             "WAYLAND_DISPLAY", "ZQBAR_RESOURCES"};

    // Clicks go in through a FIFO as lines of the app's standard input.
    fifo = dir + "/clicks";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    bar = std::make_unique<Process>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" <\"$1\"", bundle + "/Contents/MacOS/zqbar", fifo},
        ProcessOptions{env, unset, dir});
    clicks = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(clicks, 0);
  }

  void TearDown() override {
    if (clicks >= 0) close(clicks);
    if (bar) {
      bar->signal(SIGTERM);
      bar->wait(5s);
    }
    // Whatever the test left loaded is stopped, through the stand-in, by its own pid file.
    if (!agent.empty() && fs::exists(agent)) {
      ProcessOptions o{env, unset, dir};
      run({binPath("launchctl"), "unload", agent}, o);
    }
    if (!dir.empty()) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }

  void click(const std::string& title) {
    std::string line = title + "\n";
    ASSERT_EQ(write(clicks, line.data(), line.size()), ssize_t(line.size()));
  }
  std::string out() { return bar->stdoutText(); }
  size_t count(const std::string& needle) {
    std::string text = out();
    size_t n = 0;
    for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size()) ++n;
    return n;
  }

  std::string dir, home, bundle, res, http, proxy, sock, accountAddr, agent, helperState, fifo;
  std::map<std::string, std::string> env;
  std::vector<std::string> unset;
  std::unique_ptr<Process> account, bar;
  int clicks = -1;
};

TEST_F(ZqbarRoad, StartsTheDaemonSignsInSwitchesLinesOpensPagesAndQuits) {
  // The agent file, with the exact arguments, and the daemon it starts.
  ASSERT_TRUE(eventually([&] { return fs::exists(agent); })) << out();
  std::string agentText = readAll(agent);
  for (const std::string& arg : {res + "/zqld", "-http=" + http, "-proxy=" + proxy, "-sock=" + sock,
                                 "-root=" + res + "/docroot"}) {
    EXPECT_NE(agentText.find("<string>" + arg + "</string>"), std::string::npos) << arg << "\n" << agentText;
  }
  ASSERT_TRUE(eventually([&] { return accepts(http); })) << "the daemon did not come up; " << readAll("/tmp/zqld.log");

  // The tool was installed and pointed the proxy at the daemon before sign-in.
  ASSERT_TRUE(eventually([&] { return !readAll(helperState).empty(); }));
  EXPECT_EQ(lines(readAll(helperState))[0], "global " + sock);

  // When the daemon was not up for a request, the enable item starts the road again; it
  // is clicked once per failure, never while a road is still under way.
  size_t clicked = 0;
  ASSERT_TRUE(eventually([&] {
    if (lastMenu(out()).find("选择加速线路\n") != std::string::npos) return true;
    size_t failures = count("notice: 提醒 | 请点击菜单(启用加速服务)开始加速。");
    if (failures > clicked && accepts(http)) {
      clicked = failures;
      click("启用加速服务");
    }
    return false;
  })) << out();

  // The submenu holds the lines in the daemon's order.
  auto answer = run({"/usr/bin/curl", "-s", "http://" + http + "/v0/proxies?token=tok-road"});
  auto first = answer.out.find("东京") < answer.out.find("香港") ? "东京" : "香港";
  auto second = std::string(first) == "东京" ? "香港" : "东京";
  std::string menu = lastMenu(out());
  EXPECT_NE(menu.find(std::string("    [ ] ") + first + "\n    [ ] " + second + "\n"), std::string::npos) << menu;
  EXPECT_NE(menu.find("[x] 启用加速服务\n"), std::string::npos) << menu;
  EXPECT_NE(menu.find("[x] 自检测模式:慢\n"), std::string::npos) << menu;
  EXPECT_EQ(menu.rfind("== status image: logo2\n", 0), 0u) << menu;

  click("香港");
  ASSERT_TRUE(eventually([&] { return count("notice: 提醒 | 线路【香港】启用成功! \n") == 1; })) << out();
  ASSERT_TRUE(eventually([&] { return lastMenu(out()).rfind("== status image: logo\n", 0) == 0; })) << out();
  EXPECT_NE(lastMenu(out()).find("    [x] 香港\n"), std::string::npos);
  EXPECT_NE(lastMenu(out()).find("[x] 选择加速线路\n"), std::string::npos);

  click("香港");
  ASSERT_TRUE(eventually([&] { return count("notice: 提醒 | 线路停用成功! \n") == 1; })) << out();
  ASSERT_TRUE(eventually([&] { return lastMenu(out()).rfind("== status image: logo2\n", 0) == 0; })) << out();

  // The web pages: what the opener says reaches the app's own output.
  click("关于Morvane 1.2.1");
  EXPECT_TRUE(eventually([&] { return count("\nhttp://www.zq.test/release\n") == 1; })) << out();
  click("账号: road");
  EXPECT_TRUE(eventually([&] { return count("\nhttp://www.zq.test/account/road-secret/tok-road\n") == 1; })) << out();

  click("退出");
  EXPECT_EQ(bar->wait(15s), 0) << out();
  EXPECT_EQ(lines(readAll(helperState)).back(), "off");
  EXPECT_TRUE(eventually([&] { return !accepts(http); })) << "the daemon outlived the quit";
  EXPECT_TRUE(fs::exists(agent)) << "the agent file stays";
}

}  // namespace
}  // namespace zq::testing
