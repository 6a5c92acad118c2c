// The status menu: built once, brought up to date from the state, and its actions.
#include "zqbar/app_delegate.h"
#include "zqbar/percent_encode.h"

namespace zq::zqbar {

// Builds the kept items once so updateMenu can later change their check marks. Each item carries
// its action as a string, which the application delivers when the item is clicked. The line-choice
// item starts hidden; updateMenu shows it once its submenu has items.
void AppDelegate::createMenu() {
  statusMenuItem = std::make_shared<MenuItem>("启用加速服务", "toggleStatus", "");
  startupMenuItem = std::make_shared<MenuItem>("开机启动", "toggleStartup", "");
  autoMenuItem = std::make_shared<MenuItem>("自检测模式:慢", "modeAuto", "");
  pacMenuItem = std::make_shared<MenuItem>("白名单模式:快", "modePAC", "");
  proxiesMenuItem = std::make_shared<MenuItem>("选择加速线路", "", "");
  whitesMenuItem = std::make_shared<MenuItem>("加速白名单", "whitelist", "");
  proxiesMenuItem->hidden = true;

  menu->addItem(statusMenuItem);
  menu->addItem(MenuItem::separatorItem());
  menu->addItem(autoMenuItem);
  menu->addItem(pacMenuItem);
  menu->addItem(MenuItem::separatorItem());
  menu->addItem(whitesMenuItem);
  menu->addItem(proxiesMenuItem);
  menu->addItem(MenuItem::separatorItem());
  menu->addItem(startupMenuItem);
  // The quit, about and account items are not kept as members, so updateMenu never marks them.
  menu->addItemWithTitle("退出", "exit", "");
  menu->addItem(MenuItem::separatorItem());
  // The titles take their values from the config, so with a version of "1.2.1" and an account of
  // "demo" the menu reads as the headless render in the tests shows.
  menu->addItemWithTitle("关于Morvane " + config("version"), "about", "");
  menu->addItemWithTitle("账号: " + config("account"), "account", "");

  imageSel = platform_.imageNamed("logo");
  imageUnsel = platform_.imageNamed("logo2");
  // Either image can fail to load, so only the images that were loaded are scaled to 16×16. The
  // status item may then be given a null image.
  for (auto* image : {&imageSel, &imageUnsel}) {
    if (*image) (*image)->setSize(16, 16);
  }
  statusItem->image = imageSel;
  statusItem->highlightMode = true;
  statusItem->menu = menu;
}

// Recomputes every check mark and the status image from bStatus, bHealth, AutoMod, bStartup and
// proxyCode. Every action below calls it after changing that state. For example, if the service is
// on and healthy and AutoMod is true, the status and automatic-mode items are checked and the PAC
// item is not.
void AppDelegate::updateMenu() {
  auto mark = [](const MenuItemPtr& item, bool on) { item->state = on ? ControlState::On : ControlState::Off; };
  if (bStatus && bHealth) {
    mark(statusMenuItem, true);
    mark(pacMenuItem, !AutoMod);
    mark(autoMenuItem, AutoMod);
    // While the service is on and healthy, each refresh applies the system proxy again, so a mode
    // switch from modeAuto or modePAC reaches the system through this call.
    toggleSystemProxy(bStatus);
  } else {
    mark(statusMenuItem, false);
    mark(autoMenuItem, false);
    mark(pacMenuItem, false);
  }
  mark(startupMenuItem, bStartup);

  // The parent item is cleared first and is marked again below only when a line is checked and the
  // service is on.
  mark(proxiesMenuItem, false);
  const auto& submenu = proxiesMenuItem->submenu;
  // This method only ever unhides the item; nothing here hides it again.
  if (submenu && !submenu->items.empty()) proxiesMenuItem->hidden = false;

  bool anyMarked = false;
  if (submenu) {
    for (const auto& item : submenu->items) {
      // A line is checked when the text of its represented object's "code" equals proxyCode; with
      // no proxyCode, no line is checked. For example, proxyCode "hk 2" checks only the item whose
      // code is "hk 2".
      bool on = proxyCode && *proxyCode == jsonText(member(item->representedObject, "code"));
      mark(item, on);
      anyMarked = anyMarked || on;
    }
  }
  // The selected image needs both a checked line and the service switched on. A running service
  // with no line chosen still shows the unselected image.
  if (anyMarked && bStatus) {
    mark(proxiesMenuItem, true);
    statusItem->image = imageSel;
  } else {
    statusItem->image = imageUnsel;
  }
}

// Stores the choice under "mrvmode", then refreshes, which also reapplies the system proxy while
// the service is on.
void AppDelegate::modeAuto() {
  AutoMod = true;
  defaults->setBool(true, "mrvmode");
  updateMenu();
}

void AppDelegate::modePAC() {
  AutoMod = false;
  defaults->setBool(false, "mrvmode");
  updateMenu();
}

// When the app is unhealthy, the flag is left as it was and a health check runs instead. Either
// way the current flag is saved under "mrvstatus" and written to disk before the refresh.
void AppDelegate::toggleStatus() {
  if (bHealth) {
    bStatus = !bStatus;
    toggleSystemProxy(bStatus);
  } else {
    health();
  }
  defaults->setBool(bStatus, "mrvstatus");
  defaults->synchronize();
  updateMenu();
}

// Flips the flag, passes it to the login-item control, and saves it under "mrvstartup" before the
// refresh.
void AppDelegate::toggleStartup() {
  bStartup = !bStartup;
  launchCtrl->setLaunchAtLogin(bStartup);
  defaults->setBool(bStartup, "mrvstartup");
  defaults->synchronize();
  updateMenu();
}

void AppDelegate::about() { platform_.workspace.openURL(config("site") + "/release"); }

// Without a token, this falls back to the plain site. Otherwise the secret and the token are
// percent-encoded as path segments, so a token like "t&1" becomes "t%261" and stays inside one
// segment.
void AppDelegate::account() {
  if (!token) {
    website();
    return;
  }
  platform_.workspace.openURL(config("site") + "/account/" + percentEncode(config("secret")) + "/" +
                              percentEncode(*token));
}

void AppDelegate::website() { platform_.workspace.openURL(config("site")); }

// The window is shown, the app is brought to the front, and the window is then made key so that
// typing and Command-W reach it. window() can return null, hence the check.
void AppDelegate::whitelist() {
  whitelistWindowController->showWindow(this);
  platform_.app.activateIgnoringOtherApps(true);
  if (Window* w = whitelistWindowController->window()) w->makeKeyAndOrderFront(this);
}

}  // namespace zq::zqbar
