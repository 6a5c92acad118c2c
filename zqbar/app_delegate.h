#pragma once
// The controller: every piece of the app's process-wide state and the operations on it.
// Everything here runs on the main thread; there are no locks.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "zqbar/application.h"
#include "zqbar/menu.h"
#include "zqbar/notifications.h"
#include "zqbar/platform.h"
#include "zqbar/whitelist_window_controller.h"

namespace zq::zqbar {

inline constexpr const char* kAgentLabel = "com.morvane.zqld";
inline constexpr const char* kAgentFile = "LaunchAgents/com.morvane.zqld.plist";
inline constexpr const char* kDaemonLog = "/tmp/zqld.log";
inline constexpr const char* kHelperVersion = "1.2.1";
// The daemon's document root lies in a folder of its own inside the resource folder, so
// that its static route cannot serve "mrv.plist" and its client secret.
inline constexpr const char* kDocumentRootFolder = "docroot";
inline constexpr const char* kSignInPrompt = "请点击菜单(启用加速服务)开始加速。";
inline constexpr std::chrono::seconds kHealthInterval{1200};

class AppDelegate : public ApplicationDelegate, public NotificationCenterDelegate {
 public:
  explicit AppDelegate(Platform& platform);

  // Start-up.
  void applicationDidFinishLaunching() override;

  // Launch agent, system-proxy tool and quit.
  void installAgents();
  void launchAgent(bool load);
  void installHelpers();
  bool isHelperVersionOK();
  void toggleSystemProxy(bool on);
  void exit();

  // Status menu and its actions.
  void createMenu();
  void updateMenu();
  void toggleStatus();
  void modeAuto();
  void modePAC();
  void whitelist();
  void toggleStartup();
  void about();
  void account();
  void website();

  // Sign-in, refresh and notices.
  void health();
  void callbackAppid(const nlohmann::json& answer);
  void callbackToken(const nlohmann::json& answer);
  void callbackProxies(const nlohmann::json& answer);
  void mytick();
  std::optional<std::string> deviceID();
  void notify(const std::string& title, const std::optional<std::string>& subTitle);
  bool shouldPresentNotification(const Notification& n) override;
  void didActivateNotification(const Notification& n) override;

  // Line activation.
  void access(const MenuItemPtr& item);
  void callbackAccessSet(const nlohmann::json& answer, const MenuItemPtr& item);
  void callbackAccessDel(const nlohmann::json& answer, const MenuItemPtr& item);

  // Actions arriving along the responder chain, by name.
  bool respondsTo(std::string_view action) const override;
  void perform(std::string_view action, Object* sender) override;

  // A configuration value of "mrv.plist" as text; empty when absent.
  std::string config(const std::string& key) const;

  // Properties.
  std::shared_ptr<StatusItem> statusItem;
  std::shared_ptr<Menu> menu;
  NotificationCenter* notificationCenter = nullptr;
  std::optional<std::map<std::string, std::string>> configures;
  UserDefaults* defaults = nullptr;
  LoginItems* launchCtrl = nullptr;

  // Process-wide state.
  int32_t step = 0;
  std::optional<std::string> appid;
  std::optional<std::string> token;
  std::optional<nlohmann::json> proxies;
  std::optional<std::string> proxyCode;
  bool inited = false;
  bool bHealth = false;
  bool bStatus = false;
  bool bStartup = false;
  bool AutoMod = false;
  MenuItemPtr statusMenuItem, autoMenuItem, pacMenuItem, whitesMenuItem, proxiesMenuItem, startupMenuItem;
  std::shared_ptr<Image> imageSel, imageUnsel;
  std::shared_ptr<Timer> healthTimer;
  std::unique_ptr<WhiteListWindowController> whitelistWindowController;

 private:
  std::string agentPath() const;
  std::string appidURL() const;
  std::string tokenURL();
  std::string proxiesURL() const;
  // Runs the system-proxy tool; a tool that cannot be started changes nothing.
  ProcessResult runHelper(std::vector<std::string> args, bool pipeStderr);
  // The good-answer test; a failing answer shows its "status_txt" under "提醒".
  bool goodAnswer(const nlohmann::json& answer);

  Platform& platform_;
};

// The text of a JSON value as a URL or a title takes it: text as it is, null as empty,
// anything else in its JSON form.
std::string jsonText(const nlohmann::json& value);
// The value at key of an object; null when the answer is not an object or lacks the key.
const nlohmann::json& member(const nlohmann::json& object, const char* key);

}  // namespace zq::zqbar
