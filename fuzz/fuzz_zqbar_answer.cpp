// zqbar reading the daemon's answers: an HTTP status, a content type and a body judged
// as the HTTP client judges them, and the JSON handed to the sign-in or line callback
// the first byte picks. The controller runs on a silent platform (requests dropped,
// programs not run) in a temporary folder.
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "zqbar/app_delegate.h"
#include "zqbar/property_list.h"
#include "zqbar/zq_application.h"

namespace zq::zqbar {
namespace {

using fuzz::check;

// Never calls the completion, so no request made during a run ever gets an answer.
struct DroppingHTTP : HTTPClient {
  void GET(const std::string&, std::function<void(HTTPOutcome)>) override {}
};
// Records every notification so a run can count what its callback showed.
struct CountingCenter : NotificationCenter {
  void scheduleNotification(const Notification& n) override { shown.push_back(n); }
  std::vector<Notification> shown;
};
struct IdleProcesses : ProcessRunner {
  ProcessResult run(const ProcessRequest& r) override {
    ProcessResult result;
    result.started = true;
    result.status = 0;
    // Every command reports that it started with status 0. Only a call whose arguments are exactly
    // "-v" also gets output, namely kHelperVersion.
    if (r.args == std::vector<std::string>{"-v"}) result.out = kHelperVersion;
    return result;
  }
};
struct IdlePrivileged : PrivilegedRunner {
  void runScript(const std::string&, const std::vector<std::string>&) override {}
};
struct IdleWorkspace : Workspace {
  void openURL(const std::string&) override {}
};
struct IdleLoginItems : LoginItems {
  void setLaunchAtLogin(bool) override {}
};
struct PlainWindows : WindowFactory {
  explicit PlainWindows(Application& a) : app(a) {}
  // Each nib becomes a new 800×500 window at the origin.
  std::shared_ptr<Window> loadWindow(const std::string& nib) override {
    return std::make_shared<Window>(app, nib, Rect{0, 0, 800, 500});
  }
  std::shared_ptr<WebView> makeWebView(Rect frame) override { return std::make_shared<WebView>(frame); }
  Application& app;
};

std::string makeFolder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zqbar-fuzz-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in the string's own buffer, so tmpl ends up holding the path of
  // the folder it created.
  check(::mkdtemp(tmpl.data()) != nullptr);
  return tmpl;
}

Paths fuzzPaths(const std::string& dir) {
  Paths p;
  // Every path the controller writes to lies inside the temporary folder.
  p.resourcePath = dir + "/Resources";
  p.libraryPath = dir + "/Library";
  p.launchctl = "/bin/launchctl";
  p.helper = dir + "/mrvhelper";
  p.accountURL = "http://auth.zq.test";
  p.defaultsPath = dir + "/defaults.plist";
  return p;
}

// The controller once per process, started as at launch.
struct Controller {
  // Members are built in declaration order, so dir exists before defaults and fuzzPaths use it,
  // and app exists before windows takes a reference to it.
  std::string dir = makeFolder();
  RunLoop loop;
  ZQApplication app{loop};
  StatusBar bar;
  CountingCenter center;
  DroppingHTTP http;
  IdleProcesses processes;
  IdlePrivileged privileged;
  IdleWorkspace workspace;
  IdleLoginItems loginItems;
  PlainWindows windows{app};
  UserDefaults defaults{dir + "/defaults.plist"};
  Platform platform{loop,       app,        bar,       center,    defaults, http,
                    processes,  privileged, workspace, loginItems, windows,
                    [](const std::string& name) {
                      auto i = std::make_shared<Image>();
                      i->name = name;
                      return i;
                    },
                    [] { return std::optional<std::string>("SN1"); }, fuzzPaths(dir)};
  AppDelegate d{platform};

  Controller() {
    std::filesystem::create_directories(platform.paths.resourcePath);
    std::filesystem::create_directories(platform.paths.libraryPath + "/LaunchAgents");
    PlistDict config;
    for (auto [k, v] : {std::pair{"http", "127.0.0.1:9678"}, {"socks5", "127.0.0.1:9578"}, {"version", "1.2.1"},
                        {"secret", "c0ffee"}}) {
      config.emplace_back(k, Plist{std::string(v)});
    }
    // mrv.plist and the helper script are written before applicationDidFinishLaunching, so launch
    // finds them. runUntilIdle then finishes the work that launch queued.
    check(writePlistFile(platform.paths.resourcePath + "/mrv.plist", Plist{config}, false));
    { std::ofstream(platform.paths.helper) << "#!/bin/sh\n"; }
    app.setDelegate(&d);
    d.applicationDidFinishLaunching();
    loop.runUntilIdle();
  }
  ~Controller() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing in the destructor.
    std::filesystem::remove_all(dir, ec);
  }
};

// 199 and 299 sit just below and at the top of the 2xx range.
constexpr std::array<long, 6> kStatuses = {200, 204, 299, 199, 404, 500};
constexpr std::array<const char*, 4> kTypes = {"application/json", "text/json; charset=utf-8", " Text/JavaScript ",
                                               "text/html"};

bool goodAnswer(const nlohmann::json& a) {
  // An answer counts as good only when status_code is a JSON number equal to 200, so the string
  // "200" does not count.
  const auto& code = member(a, "status_code");
  return code.is_number() && code == 200;
}

}  // namespace
}  // namespace zq::zqbar

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zq::zqbar;
  if (size < 2) return 0;
  // Created on the first run and kept for later ones. The atexit handler deletes it, and its
  // destructor removes the folder.
  static Controller* c = new Controller;  // lives for the run; its folder goes at exit
  static const bool cleanup = (std::atexit([] { delete c; }), true);
  (void)cleanup;
  AppDelegate& d = c->d;

  // One byte picks both values. For example, 15 gives status index 15 % 6 = 3, which is 199, and
  // type index (15 / 6) % 4 = 2, which is " Text/JavaScript ".
  const long status = kStatuses[data[0] % kStatuses.size()];
  const char* type = kTypes[(data[0] / kStatuses.size()) % kTypes.size()];
  const int callback = data[1] % 5;
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);

  HTTPOutcome o = judgeResponse(status, type, body);
  if (!o.object) {
    check(!o.errorDescription.empty());
    return 0;
  }
  // Only a 2xx status, a type other than html and a body that parses as a JSON object get this
  // far.
  check(status >= 200 && status <= 299 && std::string_view(type) != "text/html");
  check(nlohmann::json::accept(body));
  check(o.object->is_object());
  const nlohmann::json& answer = *o.object;

  // The same state before every answer: signed in to step 2 with line "jp" remembered.
  d.step = 2;
  d.appid = "a1";
  d.token = "t1";
  d.proxyCode = "jp";
  d.inited = false;
  d.bHealth = true;
  // Cleared so that case 2 can tell whether the callback built a new submenu.
  d.proxiesMenuItem->submenu.reset();
  c->center.shown.clear();

  // Stands for the remembered line "jp" in the set and delete callbacks.
  auto item = std::make_shared<MenuItem>("东京", "access", "");
  item->representedObject = {{"code", "jp"}, {"name", "东京"}};
  switch (callback) {
    case 0:
      d.callbackAppid(answer);
      break;
    case 1:
      d.callbackToken(answer);
      break;
    case 2:
      d.callbackProxies(answer);
      break;
    case 3:
      d.callbackAccessSet(answer, item);
      break;
    default:
      d.callbackAccessDel(answer, item);
      break;
  }
  // Runs whatever the callback put on the loop before anything is checked.
  c->loop.runUntilIdle();

  if (!goodAnswer(answer)) {
    // Refused: one notice with the status text, and nothing else moves.
    check(c->center.shown.size() == 1 && d.step == 2 && d.token == "t1" && d.proxyCode == "jp");
    const auto& text = member(answer, "status_txt");
    // An answer without status_txt must leave the notice with no subtitle.
    check(c->center.shown[0].subtitle == (text.is_null() ? std::nullopt : std::optional(jsonText(text))));
    return 0;
  }
  const auto& payload = member(answer, "data");
  switch (callback) {
    case 0: {
      const auto& id = member(payload, "appid");
      // A good appid answer moves the state to step 1. A missing data.appid leaves appid empty.
      check(d.step == 1 && d.appid == (id.is_null() ? std::nullopt : std::optional(jsonText(id))));
      break;
    }
    case 1: {
      const auto& t = member(payload, "token");
      check(d.step == 2 && d.token == (t.is_null() ? std::nullopt : std::optional(jsonText(t))));
      break;
    }
    case 2: {
      // The list is stored exactly as received. A menu is built only for a non-empty array, with
      // one item per element titled by its "name".
      check(d.step == 3 && d.proxies == payload);
      if (payload.is_array() && !payload.empty()) {
        check(d.proxiesMenuItem->submenu && d.proxiesMenuItem->submenu->items.size() == payload.size());
        for (std::size_t i = 0; i < payload.size(); ++i) {
          check(d.proxiesMenuItem->submenu->items[i]->title == jsonText(member(payload[i], "name")));
        }
      } else {
        check(!d.proxiesMenuItem->submenu);
      }
      break;
    }
    case 3:
      // Setting a line keeps "jp" and shows one notice. Deleting it clears proxyCode and also
      // shows one notice.
      check(d.proxyCode == "jp" && c->center.shown.size() == 1);
      break;
    default:
      check(!d.proxyCode && c->center.shown.size() == 1);
      break;
  }
  return 0;
}
