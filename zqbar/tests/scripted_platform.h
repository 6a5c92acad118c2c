/*
 * Controller wires one AppDelegate to a Platform whose HTTP, process, privileged, notice,
 * workspace and login parts all write to one Journal. A test calls start, then drives the app with
 * http.answer or http.fail, click and tick. Each of these drains the loop, so callbacks have run
 * before the test checks the journal or the menu. ScriptedHTTP holds requests until the test
 * answers them. ScriptedProcesses and ScriptedPrivileged can pass their runs on to real runners.
 */
#pragma once
// The controller over a scripted platform: HTTP answers given by the test, child
// processes recorded instead of run, a clock moved by hand. Every request, run and
// notice goes into one journal, in the order it happened.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "zqbar/app_delegate.h"
#include "zqbar/zq_application.h"

namespace zq::zqbar::testing {

using nlohmann::json;

struct Journal {
  std::vector<std::string> lines;
  void add(std::string line) { lines.push_back(std::move(line)); }
  // The lines that start with `prefix`, from `from` on.
  std::vector<std::string> starting(const std::string& prefix, size_t from = 0) const {
    std::vector<std::string> out;
    for (size_t i = from; i < lines.size(); ++i) {
      // rfind with position 0 matches only at the start, so this is a starts-with test.
      if (lines[i].rfind(prefix, 0) == 0) out.push_back(lines[i]);
    }
    return out;
  }
  // Returns npos when no line matches exactly.
  size_t indexOf(const std::string& line) const {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == line) return i;
    }
    return std::string::npos;
  }
  std::string text() const {
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
  }
};

class ScriptedHTTP : public HTTPClient {
 public:
  ScriptedHTTP(RunLoop& loop, Journal& journal) : loop_(loop), journal_(journal) {}

  // The request is journaled and queued, and its callback waits until the test answers it.
  void GET(const std::string& url, std::function<void(HTTPOutcome)> done) override {
    journal_.add("GET " + url);
    pending_.push_back({url, std::move(done)});
  }
  size_t pending() const { return pending_.size(); }
  // Hands the oldest request whose URL holds `part` its outcome, through the loop.
  void reply(const std::string& part, HTTPOutcome outcome) {
    // The oldest pending request whose URL contains the part is answered first. With two
    // /v0/access/set requests pending, the first answer goes to the first click.
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->url.find(part) == std::string::npos) continue;
      auto done = std::move(it->done);
      pending_.erase(it);
      // The callback is posted to the loop and then drained, as with a real client, so its effects
      // are in place when reply returns.
      loop_.post([done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
      loop_.runUntilIdle();
      return;
    }
    ADD_FAILURE() << "no request for " << part << " in flight; journal:\n" << journal_.text();
  }
  void answer(const std::string& part, json object) { reply(part, HTTPOutcome::success(std::move(object))); }
  void fail(const std::string& part, std::string description) {
    reply(part, HTTPOutcome::failure(std::move(description)));
  }

 private:
  struct Pending {
    std::string url;
    std::function<void(HTTPOutcome)> done;
  };
  RunLoop& loop_;
  Journal& journal_;
  std::deque<Pending> pending_;
};

class ScriptedProcesses : public ProcessRunner {
 public:
  explicit ScriptedProcesses(Journal& journal) : journal_(journal) {}
  ProcessResult run(const ProcessRequest& r) override {
    // Only the program's file name is journaled, so the tool's run reads "run mrvhelper off"
    // whatever folder it lives in.
    std::string line = "run " + std::filesystem::path(r.path).filename().string();
    for (auto& a : r.args) line += " " + a;
    journal_.add(line);
    // When a real runner is set, its result is returned, and missing and versionOutput have no
    // effect.
    if (real) return real->run(r);
    // A default-constructed result means the program could not be started.
    if (missing.count(r.path)) return {};
    ProcessResult result;
    result.started = true;
    result.status = 0;
    // Only the exact argument list {"-v"} gets versionOutput, which matches the config version, so
    // the tool counts as current.
    if (r.args == std::vector<std::string>{"-v"}) result.out = versionOutput;
    return result;
  }
  std::string versionOutput = "1.2.1";
  std::set<std::string> missing;  // programs that cannot be started
  ProcessRunner* real = nullptr;   // when set, runs are recorded and then really made

 private:
  Journal& journal_;
};

struct ScriptedPrivileged : PrivilegedRunner {
  explicit ScriptedPrivileged(Journal& j) : journal(j) {}
  void runScript(const std::string& script, const std::vector<std::string>& args) override {
    std::string line = "admin " + script;
    for (auto& a : args) line += " " + a;
    journal.add(line);
    if (real) real->runScript(script, args);
  }
  Journal& journal;
  PrivilegedRunner* real = nullptr;
};

struct RecordingCenter : NotificationCenter {
  explicit RecordingCenter(Journal& j) : journal(j) {}
  void scheduleNotification(const Notification& n) override {
    shown.push_back(n);
    // A missing subtitle is journaled as "(none)".
    journal.add("notice " + n.title + " | " + n.subtitle.value_or("(none)"));
  }
  std::vector<Notification> shown;
  Journal& journal;
};

struct RecordingWorkspace : Workspace {
  explicit RecordingWorkspace(Journal& j) : journal(j) {}
  void openURL(const std::string& url) override {
    // Only absolute URLs are journaled.
    if (isAbsoluteURL(url)) journal.add("open " + url);
  }
  Journal& journal;
};

struct RecordingLoginItems : LoginItems {
  explicit RecordingLoginItems(Journal& j) : journal(j) {}
  void setLaunchAtLogin(bool on) override { journal.add(std::string("login ") + (on ? "on" : "off")); }
  Journal& journal;
};

struct SimpleWindows : WindowFactory {
  explicit SimpleWindows(Application& a) : app(a) {}
  std::shared_ptr<Window> loadWindow(const std::string& nib) override {
    ++loaded;
    // Every loaded window is 800×500, and loaded counts the loads.
    return std::make_shared<Window>(app, nib, Rect{0, 0, 800, 500});
  }
  std::shared_ptr<WebView> makeWebView(Rect frame) override { return std::make_shared<WebView>(frame); }
  Application& app;
  int loaded = 0;
};

// A fresh folder under the system's temporary folder, removed at the end.
struct TempDir {
  std::string path;
  explicit TempDir(const std::string& name = "zqbar") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    // mkdtemp fills in the XXXXXX in place with a unique suffix and creates the folder.
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps cleanup from throwing out of the destructor.
    std::filesystem::remove_all(path, ec);
  }
};

// The app's requests go to the "http" address, and the "version" entry matches versionOutput.
inline const std::map<std::string, std::string> kConfig = {
    {"http", "127.0.0.1:9678"}, {"proxy", "127.0.0.1:9778"}, {"socks5", "127.0.0.1:9578"},
    {"version", "1.2.1"},       {"account", "demo"},         {"site", "http://www.zq.test"},
    {"secret", "c0ffee"},
};

inline void writeConfig(const std::string& path, const std::map<std::string, std::string>& config) {
  PlistDict d;
  for (auto& [k, v] : config) d.emplace_back(k, Plist{v});
  writePlistFile(path, Plist{d}, false);
}

// This is the reply shape the app reads: status_code, status_txt and an optional data member.
inline json envelope(int code, const std::string& text, std::optional<json> data = std::nullopt) {
  json j = {{"status_code", code}, {"status_txt", text}};
  if (data) j["data"] = *data;
  return j;
}

inline json line(const std::string& code, const std::string& name) {
  return {{"code", code}, {"name", name}, {"addr", "127.0.0.1:1"}, {"cipher", "127.0.0.1:2"}};
}

class Controller : public ::testing::Test {
 protected:
  // Members start in declaration order, not in the order of this list. dir comes first, so its
  // path is ready for defaults and paths(), and platform is complete before d is built from it.
  Controller()
      : http(loop, journal),
        processes(journal),
        privileged(journal),
        center(journal),
        workspace(journal),
        loginItems(journal),
        windows(app),
        defaults(dir.path + "/defaults.plist"),
        platform{loop,       app,         bar,     center,
                 defaults,   http,        processes, privileged,
                 workspace,  loginItems,  windows,
                 [](const std::string& name) {
                   auto i = std::make_shared<Image>();
                   i->name = name;
                   return i;
                 },
                 [this] { return serial; },
                 paths()},
        d(platform) {
    std::filesystem::create_directories(platform.paths.resourcePath);
    std::filesystem::create_directories(platform.paths.libraryPath + "/LaunchAgents");
    writeConfig(platform.paths.resourcePath + "/mrv.plist", kConfig);
    // The tool counts as installed unless a test removes it.
    std::ofstream(platform.paths.helper) << "#!/bin/sh\n";
    // The application sends actions that nothing else takes to the delegate.
    app.setDelegate(&d);
  }

  Paths paths() {
    Paths p;
    p.resourcePath = dir.path + "/zqbar.app/Contents/Resources";
    p.libraryPath = dir.path + "/Library";
    p.launchctl = "/bin/launchctl";
    p.helper = dir.path + "/mrvhelper";
    p.accountURL = "http://auth.zq.test";
    return p;
  }

  void start() {
    // The config is written again so that a test can change config before start.
    writeConfig(platform.paths.resourcePath + "/mrv.plist", config);
    d.applicationDidFinishLaunching();
    loop.runUntilIdle();
  }
  // The whole road with a line list; leaves the app healthy.
  void signIn(json lines) {
    // Each answer must find its request already in flight, so the app ID, token and proxy list are
    // answered in that order.
    http.answer("/v0/appid", envelope(200, "OK", json{{"appid", "a1"}}));
    http.answer("/v0/token/", envelope(200, "OK", json{{"token", "t1"}}));
    http.answer("/v0/proxies", envelope(200, "OK", std::move(lines)));
  }
  std::vector<std::string> submenuTitles() const {
    std::vector<std::string> out;
    if (d.proxiesMenuItem && d.proxiesMenuItem->submenu) {
      for (auto& i : d.proxiesMenuItem->submenu->items) out.push_back(i->title);
    }
    return out;
  }
  std::vector<std::string> checkedLines() const {
    std::vector<std::string> out;
    if (d.proxiesMenuItem && d.proxiesMenuItem->submenu) {
      for (auto& i : d.proxiesMenuItem->submenu->items) {
        if (i->state == ControlState::On) out.push_back(i->title);
      }
    }
    return out;
  }
  MenuItemPtr lineItem(const std::string& name) const {
    // This reads the submenu without checking it, so call it only after signIn has built the
    // submenu.
    for (auto& i : d.proxiesMenuItem->submenu->items) {
      if (i->title == name) return i;
    }
    return nullptr;
  }
  // One step of time for the repeating timer.
  void tick() {
    // Moving the clock by one health interval makes the repeating timer due once.
    now += kHealthInterval;
    loop.runUntilIdle();
  }
  // A click as a menu delivers it: along the chain, or to the item's target.
  void click(const MenuItemPtr& item) {
    // The assertion fails if nothing takes the action.
    ASSERT_TRUE(app.sendAction(item->action, item->target, item.get())) << item->title;
    loop.runUntilIdle();
  }
  std::string image() const { return d.statusItem->image ? d.statusItem->image->name : "none"; }
  std::string helperRun(const std::string& args) const { return "run mrvhelper " + args; }

  TempDir dir;
  std::map<std::string, std::string> config = kConfig;
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  RunLoop loop{[this] { return now; }};
  ZQApplication app{loop};
  StatusBar bar;
  Journal journal;
  ScriptedHTTP http;
  ScriptedProcesses processes;
  ScriptedPrivileged privileged;
  RecordingCenter center;
  RecordingWorkspace workspace;
  RecordingLoginItems loginItems;
  SimpleWindows windows;
  UserDefaults defaults;
  std::optional<std::string> serial = "SN1";
  Platform platform;
  AppDelegate d;
};

}  // namespace zq::zqbar::testing
