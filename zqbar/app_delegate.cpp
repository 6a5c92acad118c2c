/*
 * Implements the controller's start-up sequence and its action dispatch. Launching reads the plist
 * configuration, installs helpers and agents, restores saved switches from the user defaults,
 * builds the status item, menu, whitelist window and timer, and then runs a first health check.
 * Menu actions arrive by name through respondsTo and perform, which both look in one table,
 * alongside the text helpers used on JSON answers.
 */
#include "zqbar/app_delegate.h"

namespace zq::zqbar {

AppDelegate::AppDelegate(Platform& platform) : platform_(platform) {}

std::string AppDelegate::config(const std::string& key) const {
  // While configures holds no dictionary, every key reads as empty.
  if (!configures) return {};
  auto it = configures->find(key);
  return it == configures->end() ? std::string() : it->second;
}

// The start-up sequence; no step is skipped when an earlier one fails.
void AppDelegate::applicationDidFinishLaunching() {
  const Paths& paths = platform_.paths;
  configures = readTextDictionary(paths.resourcePath + "/" + "mrv.plist");  // 1
  installHelpers();                                                          // 2
  installAgents();                                                           // 3
  step = 0;                                                                  // 4
  inited = false;

  statusItem = platform_.statusBar.statusItemWithLength(20);  // 5
  statusItem->image = platform_.imageNamed("logo");
  if (statusItem->image) statusItem->image->setSize(16, 16);
  statusItem->highlightMode = true;

  menu = std::make_shared<Menu>("zqmenu");  // 6
  menu->minimumWidth = 200;

  notificationCenter = &platform_.notificationCenter;  // 7
  notificationCenter->setDelegate(this);
  defaults = &platform_.defaults;  // 8

  bStatus = bStartup = AutoMod = false;  // 9
  auto status = defaults->objectForKey("mrvstatus");
  // A setting that was never saved counts as on, so a first run has the system proxy and
  // launch-at-login enabled.
  bStatus = !status || boolValue(*status);  // 10
  auto startup = defaults->objectForKey("mrvstartup");
  bStartup = !startup || boolValue(*startup);  // 11
  if (auto code = defaults->objectForKey("mrvproxy")) {
    proxyCode = plistText(*code);  // 12
  } else {
    proxyCode.reset();
    // Only a run with no saved proxy code is marked inited here.
    inited = true;
  }
  AutoMod = true;  // 13: every run starts in auto-detect mode

  whitelistWindowController =
      std::make_unique<WhiteListWindowController>(platform_.windows, "WhiteListWindowController");  // 14
  whitelistWindowController->setPath(config("http"));

  toggleSystemProxy(bStatus);  // 15

  launchCtrl = &platform_.loginItems;  // 16
  launchCtrl->setLaunchAtLogin(bStartup);

  healthTimer = Timer::make(kHealthInterval, [this] { mytick(); }, true);  // 17
  platform_.loop.addTimer(healthTimer, RunLoopMode::Default);

  createMenu();    // 18
  updateMenu();    // 19
  bHealth = false;  // 20
  health();        // 21
}

namespace {

struct ActionName {
  std::string_view name;
  void (AppDelegate::*run)();
};

// One table serves both respondsTo and perform, so any action that is answered is also an action
// that is run.
constexpr ActionName kMenuActions[] = {
    {"toggleStatus", &AppDelegate::toggleStatus}, {"modeAuto", &AppDelegate::modeAuto},
    {"modePAC", &AppDelegate::modePAC},           {"whitelist", &AppDelegate::whitelist},
    {"toggleStartup", &AppDelegate::toggleStartup}, {"about", &AppDelegate::about},
    {"account", &AppDelegate::account},           {"exit", &AppDelegate::exit},
};

}  // namespace

bool AppDelegate::respondsTo(std::string_view action) const {
  if (action == "access") return true;
  for (const auto& a : kMenuActions) {
    if (a.name == action) return true;
  }
  return false;
}

void AppDelegate::perform(std::string_view action, Object* sender) {
  if (action == "access") {
    // A sender that is not a menu item is dropped, because access needs the item itself.
    if (auto* item = dynamic_cast<MenuItem*>(sender)) access(item->shared_from_this());
    return;
  }
  for (const auto& a : kMenuActions) {
    if (a.name == action) {
      (this->*a.run)();
      return;
    }
  }
}

std::string jsonText(const nlohmann::json& value) {
  // For example, "abc" gives abc without quotes, 5 gives "5", and {"a":1} gives its compact dump.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump();
}

const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  // A static null is returned so the reference outlives the call, and chained look-ups on missing
  // parts yield null.
  static const nlohmann::json none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

}  // namespace zq::zqbar
