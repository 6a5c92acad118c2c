#pragma once
// The desktop front end: a tray item with the status menu, libnotify notices and GTK
// windows with a WebKit view, all drawn from the controller's models. The GTK main loop
// drives the controller's run loop; after each pass the widgets are brought up to date.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zqbar/application.h"
#include "zqbar/menu.h"
#include "zqbar/notifications.h"
#include "zqbar/window.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _AppIndicator AppIndicator;
typedef struct _GdkEventKey GdkEventKey;

namespace zq::zqbar {

class GtkFrontEnd : public NotificationCenter, public WindowFactory {
 public:
  GtkFrontEnd(Application& app, StatusBar& bar, std::string resourcePath);
  ~GtkFrontEnd() override;

  // Tells the delegate that launching has finished and runs GTK's main loop until the
  // application terminates. With `controlFd` >= 0, lines read there drive the front end
  // the way a person would (see handleLine).
  void run(int controlFd = -1);

  void scheduleNotification(const Notification& n) override;
  std::shared_ptr<Window> loadWindow(const std::string& nibName) override;
  std::shared_ptr<WebView> makeWebView(Rect frame) override;

  // "popup" opens the status menu, "click <title>" activates the menu item of that title,
  // "key <mods>+<c>" presses a key in the key window, "dump" prints the widgets as GTK
  // holds them, "js <script>" runs a script in the shown page and prints "js: <result>",
  // "quit" ends the loop. False when the line names nothing.
  bool handleLine(const std::string& line);
  // The widgets as GTK holds them: tray, menu rows, windows and their pages.
  std::string dump() const;
  // A key press in one of our windows; true when it was consumed here.
  bool keyPress(unsigned gdkState, unsigned keyval);

 private:
  struct Row {
    MenuItem* item = nullptr;
    GtkWidget* widget = nullptr;
    GtkWidget* submenu = nullptr;  // the GtkMenu of item->submenu
    Menu* submenuModel = nullptr;
  };
  struct Shown {
    std::weak_ptr<Window> model;
    GtkWidget* window = nullptr;
    GtkWidget* web = nullptr;  // the web view once it is the content view
    std::string loaded;
    int loadsFinished = 0;  // pages WebKit finished loading in this window
  };

  void sync();
  void syncTray();
  GtkWidget* buildMenu(const Menu& menu);
  bool sameShape(const Menu& menu, const GtkWidget* gtkMenu) const;
  void updateRows();
  void syncWindows();
  void activate(MenuItem* item);
  void popup();

  friend struct GtkFrontEndCallbacks;

  Application& app_;
  StatusBar& bar_;
  std::string resourcePath_;
  std::shared_ptr<Menu> shownMenu_;
  GtkWidget* menu_ = nullptr;
  std::vector<Row> rows_;
  std::string image_;
  AppIndicator* indicator_ = nullptr;
  GtkStatusIcon* icon_ = nullptr;
  std::vector<Shown> windows_;
  std::vector<std::shared_ptr<WebView>> webViews_;
  std::string shape_;  // the menu structure the widgets were built from
  std::string pendingLine_;
  bool syncing_ = false;
};

}  // namespace zq::zqbar
