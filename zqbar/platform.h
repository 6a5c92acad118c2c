#pragma once
// The facilities the controller uses, one small interface each, gathered so that the
// controller can run on this machine's implementations or on a test's scripted ones.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zqbar/application.h"
#include "zqbar/http_client.h"
#include "zqbar/login_items.h"
#include "zqbar/menu.h"
#include "zqbar/notifications.h"
#include "zqbar/paths.h"
#include "zqbar/processes.h"
#include "zqbar/run_loop.h"
#include "zqbar/user_defaults.h"
#include "zqbar/window.h"
#include "zqbar/workspace.h"

namespace zq::zqbar {

struct Platform {
  RunLoop& loop;
  Application& app;
  StatusBar& statusBar;
  NotificationCenter& notificationCenter;
  UserDefaults& defaults;
  HTTPClient& http;
  ProcessRunner& processes;
  PrivilegedRunner& privileged;
  Workspace& workspace;
  LoginItems& loginItems;
  WindowFactory& windows;
  // An image of the resource folder by name; none when there is no such image.
  std::function<std::shared_ptr<Image>(const std::string& name)> imageNamed;
  std::function<std::optional<std::string>()> serialNumber;
  Paths paths;
};

}  // namespace zq::zqbar
