/*
 * Keeps the GTK desktop in step with the controller's models. A 10 ms timeout pumps the
 * controller's run loop once per tick and then calls sync. sync rebuilds or updates the tray menu
 * and shows, hides or loads the windows to match. GTK signals reach the front end through the
 * static callbacks in GtkFrontEndCallbacks, which turn menu activations, key presses and window
 * closes into controller actions and events, then sync again. The syncing_ flag keeps sync from
 * re-entering itself and keeps activations fired while rows are being set from reaching the
 * controller. An optional control descriptor feeds text commands to handleLine for scripted runs.
 */
#include "zqbar/gtk/gtk_front_end.h"

#include <libayatana-appindicator/app-indicator.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <sstream>

#include "util/log.h"
#include "zqbar/gtk/key_event.h"
#include "zqbar/property_list.h"

namespace zq::zqbar {

namespace {

// The model's web view backed by a WebKit view; edit actions become WebKit's commands.
class GtkWebView : public WebView {
 public:
  // g_object_ref_sink takes the floating reference, so this object owns the widget; a container
  // adds its own reference, and the destructor's unref drops only this one.
  explicit GtkWebView(Rect frame) : WebView(frame) {
    widget = webkit_web_view_new();
    g_object_ref_sink(widget);
  }
  ~GtkWebView() override { g_object_unref(widget); }

  // The model's own handling runs first; then, if the action is one of the six edit names, the
  // matching WebKit editing command runs on the page, and any other name does nothing more.
  void perform(std::string_view action, Object* sender) override {
    WebView::perform(action, sender);
    static const std::pair<std::string_view, const char*> commands[] = {
        {"cut", WEBKIT_EDITING_COMMAND_CUT},   {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"undo", WEBKIT_EDITING_COMMAND_UNDO},
        {"redo", WEBKIT_EDITING_COMMAND_REDO},  {"selectAll", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    };
    for (const auto& [name, command] : commands) {
      if (name == action) webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(widget), command);
    }
  }

  GtkWidget* widget;
};

// Asks the bus daemon whether any connection owns the StatusNotifier watcher name, waiting at most
// 1000 ms; no session bus, a failed call or a timeout all count as false, which sends syncTray to
// the XEmbed icon.
bool statusNotifierHostRuns() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

// Encodes the structure as the addresses of the items in order, with each submenu's encoding in
// parentheses, e.g. "0x1,0x2(0x3,),"; new titles or states keep the string, while adding,
// removing, reordering or replacing an item or giving it a submenu changes it and forces a
// rebuild.
std::string shapeOf(const Menu& menu) {
  std::ostringstream out;
  for (const auto& item : menu.items) {
    out << item.get() << (item->submenu ? "(" + shapeOf(*item->submenu) + ")" : "") << ",";
  }
  return out.str();
}

// Every non-separator row is read as a check menu item, which holds because buildMenu makes
// nothing else.
void dumpMenu(std::ostringstream& out, GtkWidget* menu, const std::string& indent) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = children; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
      out << indent << "----\n";
      continue;
    }
    out << indent << "item " << gtk_menu_item_get_label(GTK_MENU_ITEM(w))
        << " check=" << gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w))
        << " visible=" << gtk_widget_get_visible(w) << " sensitive=" << gtk_widget_get_sensitive(w) << "\n";
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) dumpMenu(out, sub, indent + "    ");
  }
  g_list_free(children);
}

// Depth-first search for the first visible, non-separator row labelled `title`; a row with another
// label is searched through its submenu, and the loop stops at the first hit, so a hidden row and
// everything under it can never be found.
GtkWidget* findMenuItem(GtkWidget* menu, const std::string& title) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = children; l && !found; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(w) || !gtk_widget_get_visible(w)) continue;
    if (gtk_menu_item_get_label(GTK_MENU_ITEM(w)) == title) found = w;
    else if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) found = findMenuItem(sub, title);
  }
  g_list_free(children);
  return found;
}

}  // namespace

// The C callbacks, as friends that reach the front end's private parts.
struct GtkFrontEndCallbacks {
  // Runs the controller's loop once without waiting; false ends GTK's main loop and removes this
  // timeout, otherwise the widgets are synced after every tick.
  static gboolean pump(gpointer self) {
    auto* f = static_cast<GtkFrontEnd*>(self);
    if (!f->app_.loop().runFor(std::chrono::milliseconds(0))) {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }
    f->sync();
    return G_SOURCE_CONTINUE;
  }
  static void activate(GtkMenuItem* w, gpointer self) {
    auto* f = static_cast<GtkFrontEnd*>(self);
    // Setting a check item's state in updateRows emits "activate" as a click would, so activations
    // during a sync are dropped; the MenuItem pointer was attached by buildMenu.
    if (f->syncing_) return;
    auto* item = static_cast<MenuItem*>(g_object_get_data(G_OBJECT(w), "zqbar-item"));
    if (item) f->activate(item);
  }
  // The menu is being tracked: default-mode timers wait until it closes.
  static void menuShown(GtkWidget*, gpointer self) {
    static_cast<GtkFrontEnd*>(self)->app_.loop().setMode(RunLoopMode::EventTracking);
  }
  static void menuHidden(GtkWidget*, gpointer self) {
    static_cast<GtkFrontEnd*>(self)->app_.loop().setMode(RunLoopMode::Default);
  }
  static void iconClicked(GtkStatusIcon*, gpointer self) { static_cast<GtkFrontEnd*>(self)->popup(); }
  static void iconMenu(GtkStatusIcon*, guint, guint, gpointer self) { static_cast<GtkFrontEnd*>(self)->popup(); }
  // Closing only takes the window off the screen, for a later show.
  static gboolean deleteEvent(GtkWidget* w, GdkEvent*, gpointer self) {
    // Returning TRUE stops GTK from destroying the window, so the widget held in windows_ stays
    // valid; the model is closed and sync then hides the widget.
    auto* f = static_cast<GtkFrontEnd*>(self);
    for (auto& s : f->windows_) {
      if (s.window != w) continue;
      if (auto m = s.model.lock()) m->close();
    }
    f->sync();
    return TRUE;
  }
  static gboolean keyPress(GtkWidget*, GdkEventKey* e, gpointer self) {
    // TRUE stops GTK from passing the key on to the focused web view.
    return static_cast<GtkFrontEnd*>(self)->keyPress(e->state, e->keyval);
  }
  static gboolean control(GIOChannel* ch, GIOCondition cond, gpointer self) {
    auto* f = static_cast<GtkFrontEnd*>(self);
    char buf[1024];
    // A read of 0 (end of input), an error, or a wake-up without G_IO_IN removes the watch, and
    // the descriptor is not read again.
    ssize_t n = (cond & G_IO_IN) ? ::read(g_io_channel_unix_get_fd(ch), buf, sizeof buf) : 0;
    if (n <= 0) return G_SOURCE_REMOVE;
    // Only complete lines are handled; a partial tail waits in pendingLine_, e.g. reads "dum" then
    // "p\npop" handle "dump" and keep "pop".
    f->pendingLine_.append(buf, size_t(n));
    for (size_t nl; (nl = f->pendingLine_.find('\n')) != std::string::npos;) {
      std::string line = f->pendingLine_.substr(0, nl);
      f->pendingLine_.erase(0, nl + 1);
      if (!f->handleLine(line)) std::printf("no such item: %s\n", line.c_str());
      std::fflush(stdout);
    }
    return G_SOURCE_CONTINUE;
  }
  static void loadChanged(WebKitWebView* v, WebKitLoadEvent event, gpointer self) {
    // Only finished loads count; dump reports the number per window.
    if (event != WEBKIT_LOAD_FINISHED) return;
    for (auto& s : static_cast<GtkFrontEnd*>(self)->windows_) {
      if (s.web == GTK_WIDGET(v)) ++s.loadsFinished;
    }
  }
  // Completes a "js" command: prints the result as text or the error, flushing so a reader sees it
  // at once.
  static void scriptDone(GObject* view, GAsyncResult* result, gpointer) {
    GError* err = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &err);
    if (value) {
      char* text = jsc_value_to_string(value);
      std::printf("js: %s\n", text);
      g_free(text);
      g_object_unref(value);
    } else {
      std::printf("js error: %s\n", err ? err->message : "");
      if (err) g_error_free(err);
    }
    std::fflush(stdout);
  }
  static void noticeAction(NotifyNotification*, char*, gpointer) {}  // a click does nothing
  // Drops the reference from notify_notification_new once the service reports the notice closed; a
  // notice that failed to show is released in scheduleNotification instead.
  static void noticeClosed(NotifyNotification* n, gpointer) { g_object_unref(n); }
};

using CB = GtkFrontEndCallbacks;

GtkFrontEnd::GtkFrontEnd(Application& app, StatusBar& bar, std::string resourcePath)
    : app_(app), bar_(bar), resourcePath_(std::move(resourcePath)) {
  notify_init("zqbar");
  // Like a status menu elsewhere: a mark where an item is on, nothing where it is off.
  if (GdkScreen* screen = gdk_screen_get_default()) {
    // Applied to the whole screen at application priority, so it styles every check row buildMenu
    // makes.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "menuitem check:not(:checked) { -gtk-icon-source: none; border-color: transparent;"
                                    " background: none; box-shadow: none; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
}

// Drops the front end's references to the web views before destroying the windows, then the tray
// objects, and shuts libnotify down last.
GtkFrontEnd::~GtkFrontEnd() {
  webViews_.clear();
  for (auto& s : windows_) gtk_widget_destroy(s.window);
  if (menu_) g_object_unref(menu_);
  if (indicator_) g_object_unref(indicator_);
  if (icon_) g_object_unref(icon_);
  notify_uninit();
}

// The launch call is posted, so it runs on the first pump after gtk_main starts; HUP and ERR are
// watched so a closed input still wakes the control callback, which then removes the watch.
void GtkFrontEnd::run(int controlFd) {
  g_timeout_add(10, CB::pump, this);
  if (controlFd >= 0) {
    GIOChannel* ch = g_io_channel_unix_new(controlFd);
    g_io_add_watch(ch, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), CB::control, this);
    g_io_channel_unref(ch);
  }
  app_.loop().post([this] {
    if (auto* d = app_.delegate()) d->applicationDidFinishLaunching();
  });
  gtk_main();
}

void GtkFrontEnd::scheduleNotification(const Notification& n) {
  // The delegate may veto only while the app is active; when inactive, or with no delegate, every
  // notice is shown.
  if (app_.isActive() && delegate_ && !delegate_->shouldPresentNotification(n)) return;
  NotifyNotification* note =
      notify_notification_new(n.title.c_str(), n.subtitle ? n.subtitle->c_str() : nullptr, nullptr);
  if (!n.otherButtonTitle.empty()) {
    notify_notification_add_action(note, "other", n.otherButtonTitle.c_str(), CB::noticeAction, nullptr, nullptr);
  }
  if (n.hasActionButton) {
    notify_notification_add_action(note, "action", n.actionButtonTitle.c_str(), CB::noticeAction, nullptr, nullptr);
  }
  g_signal_connect(note, "closed", G_CALLBACK(CB::noticeClosed), nullptr);
  GError* err = nullptr;
  // On failure no "closed" signal will come, so the notice is logged and released here.
  if (!notify_notification_show(note, &err)) {
    Logf("notice not shown: %s", std::string(err ? err->message : "no notification service"));
    if (err) g_error_free(err);
    g_object_unref(note);
  }
}

// Title, width and height come from "<resourcePath>/<nibName>.plist" when present, else nibName
// and 900×600; the window starts hidden, its web view is attached later by syncWindows, and
// windows_ holds the model only weakly.
std::shared_ptr<Window> GtkFrontEnd::loadWindow(const std::string& nibName) {
  std::string title = nibName;
  Rect frame{0, 0, 900, 600};
  if (auto d = readTextDictionary(resourcePath_ + "/" + nibName + ".plist")) {
    if (d->count("title")) title = d->at("title");
    if (d->count("width")) frame.width = std::stod(d->at("width"));
    if (d->count("height")) frame.height = std::stod(d->at("height"));
  }
  auto window = std::make_shared<Window>(app_, title, frame);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w), int(frame.width), int(frame.height));
  g_signal_connect(w, "delete-event", G_CALLBACK(CB::deleteEvent), this);
  g_signal_connect(w, "key-press-event", G_CALLBACK(CB::keyPress), this);
  windows_.push_back({window, w, nullptr, {}});
  return window;
}

std::shared_ptr<WebView> GtkFrontEnd::makeWebView(Rect frame) {
  auto view = std::make_shared<GtkWebView>(frame);
  webViews_.push_back(view);
  return view;
}

bool GtkFrontEnd::keyPress(unsigned gdkState, unsigned keyval) {
  Event e = eventFromKey(gdkState, keyval);
  if (e.charactersIgnoringModifiers.empty()) return false;  // a modifier alone, arrows, Tab
  app_.sendEvent(e);
  // Syncing at once makes the key's effects, such as a closed window or a changed menu, visible
  // before GTK goes on.
  sync();
  // Keys with the primary modifier were mapped, closed the window or were dropped by the
  // chain; plain typing goes on to the page.
  return (e.modifierFlags & kCommandKeyMask) != 0;
}

void GtkFrontEnd::activate(MenuItem* item) {
  // No action, or no target for it, means nothing happens; updateRows greys out exactly these
  // rows.
  if (item->action.empty() || !app_.targetForAction(item->action, item->target)) return;
  app_.sendAction(item->action, item->target, item);
  sync();
}

void GtkFrontEnd::popup() {
  if (!menu_) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (icon_) {
    gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon_, 0,
                   gtk_get_current_event_time());
  } else {
    gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, nullptr, nullptr, 0, gtk_get_current_event_time());
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void GtkFrontEnd::sync() {
  if (syncing_) return;
  syncing_ = true;
  syncTray();
  syncWindows();
  syncing_ = false;
}

// Every non-separator item becomes a check item, with the constructor's CSS hiding the box while
// off. Raw MenuItem pointers are stored on each widget and in rows_, submenus included, so rows_
// must be cleared before a rebuild, as syncTray does.
GtkWidget* GtkFrontEnd::buildMenu(const Menu& menu) {
  GtkWidget* m = gtk_menu_new();
  for (const auto& item : menu.items) {
    if (item->isSeparator) {
      gtk_menu_shell_append(GTK_MENU_SHELL(m), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* w = gtk_check_menu_item_new_with_label(item->title.c_str());
    g_object_set_data(G_OBJECT(w), "zqbar-item", item.get());
    g_signal_connect(w, "activate", G_CALLBACK(CB::activate), this);
    Row row{item.get(), w, nullptr, item->submenu.get()};
    if (item->submenu) {
      row.submenu = buildMenu(*item->submenu);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), row.submenu);
    }
    rows_.push_back(row);
    gtk_menu_shell_append(GTK_MENU_SHELL(m), w);
  }
  gtk_widget_show_all(m);
  return m;
}

void GtkFrontEnd::updateRows() {
  for (auto& r : rows_) {
    const MenuItem& item = *r.item;
    // Label and check state are set only when they differ, so a sync that changes nothing emits no
    // "activate".
    if (item.title != gtk_menu_item_get_label(GTK_MENU_ITEM(r.widget))) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(r.widget), item.title.c_str());
    }
    bool on = item.state == ControlState::On;
    if (on != bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(r.widget)))) {
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(r.widget), on);
    }
    gtk_widget_set_visible(r.widget, !item.hidden);
    // The menu's validation: an item whose action has no receiver is disabled.
    bool enabled = item.action.empty() || app_.targetForAction(item.action, item.target);
    gtk_widget_set_sensitive(r.widget, enabled);
  }
}

// Only the first status item is shown; with no item or no menu nothing happens, not even a tray
// icon. The tray kind is chosen once, on the first sync that has a menu, and kept for the whole
// run.
void GtkFrontEnd::syncTray() {
  if (bar_.items().empty()) return;
  const auto& status = bar_.items().front();
  if (!status->menu) return;
  std::string now = shapeOf(*status->menu);
  if (status->menu != shownMenu_ || now != shape_) {
    // The structure changed (a new line submenu): build the menu again.
    rows_.clear();
    GtkWidget* m = buildMenu(*status->menu);
    // buildMenu's menu is floating; the sink makes menu_ own it, and the destroy and unref below
    // release the previous one.
    g_object_ref_sink(m);
    g_signal_connect(m, "show", G_CALLBACK(CB::menuShown), this);
    g_signal_connect(m, "hide", G_CALLBACK(CB::menuHidden), this);
    // The indicator is pointed at the new menu before the old one is destroyed.
    if (indicator_) app_indicator_set_menu(indicator_, GTK_MENU(m));
    if (menu_) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
    }
    menu_ = m;
    shownMenu_ = status->menu;
    shape_ = now;
  }
  updateRows();

  std::string image = status->image ? status->image->name : "";
  std::string file = status->image ? status->image->path : "";
  if (!indicator_ && !icon_) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (statusNotifierHostRuns()) {
      indicator_ = app_indicator_new("zqbar", image.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
      app_indicator_set_icon_theme_path(indicator_, resourcePath_.c_str());
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
      app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    } else {
      // No StatusNotifier host: an XEmbed tray icon.
      icon_ = gtk_status_icon_new();
      gtk_status_icon_set_title(icon_, "zqbar");
      g_signal_connect(icon_, "activate", G_CALLBACK(CB::iconClicked), this);
      g_signal_connect(icon_, "popup-menu", G_CALLBACK(CB::iconMenu), this);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    image_.clear();
  }
  // The indicator takes an icon name, looked up under resourcePath_ set above, while the XEmbed
  // icon needs a file, so with no path it keeps its old image.
  if (image != image_) {
    image_ = image;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (indicator_) app_indicator_set_icon_full(indicator_, image.c_str(), image.c_str());
    if (icon_ && !file.empty()) gtk_status_icon_set_from_file(icon_, file.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
}

// Windows whose model is gone are skipped, their widgets kept until the destructor. The web view
// is attached once, when the content view first is a GtkWebView, and a URL loads only when it
// differs from the last one loaded here, so setting the same URL again does not reload.
void GtkFrontEnd::syncWindows() {
  for (auto& s : windows_) {
    auto model = s.model.lock();
    if (!model) continue;
    if (!s.web) {
      if (auto* web = dynamic_cast<GtkWebView*>(model->contentView().get())) {
        s.web = web->widget;
        g_signal_connect(s.web, "load-changed", G_CALLBACK(CB::loadChanged), this);
        gtk_container_add(GTK_CONTAINER(s.window), s.web);
        gtk_widget_show(s.web);
        gtk_widget_grab_focus(s.web);  // typing goes to the page
      }
    }
    if (auto* web = dynamic_cast<GtkWebView*>(model->contentView().get())) {
      if (web->mainFrameURL() != s.loaded) {
        s.loaded = web->mainFrameURL();
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web->widget), s.loaded.c_str());
      }
    }
    bool shown = gtk_widget_get_visible(s.window);
    if (model->isVisible() && !shown) gtk_window_present(GTK_WINDOW(s.window));
    if (!model->isVisible() && shown) gtk_widget_hide(s.window);
  }
}

// "== end" closes each dump so a reader of the output knows where it stops.
std::string GtkFrontEnd::dump() const {
  std::ostringstream out;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (icon_) {
    out << "tray: xembed embedded=" << gtk_status_icon_is_embedded(icon_) << " image=" << image_ << "\n";
  } else if (indicator_) {
    out << "tray: indicator image=" << image_ << "\n";
  } else {
    out << "tray: none\n";
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (menu_) {
    // While the menu is open the run loop tracks it, and default-mode timers wait.
    out << "menu: open=" << gtk_widget_get_mapped(menu_)
        << " loop=" << (app_.loop().mode() == RunLoopMode::EventTracking ? "tracking" : "default") << "\n";
    dumpMenu(out, menu_, "");
  }
  for (const auto& s : windows_) {
    out << "window " << gtk_window_get_title(GTK_WINDOW(s.window)) << " visible=" << gtk_widget_get_visible(s.window)
        << " active=" << gtk_window_is_active(GTK_WINDOW(s.window));
    if (s.web) {
      auto* v = WEBKIT_WEB_VIEW(s.web);
      const char* uri = webkit_web_view_get_uri(v);
      const char* title = webkit_web_view_get_title(v);
      out << " uri=" << (uri ? uri : "") << " loading=" << webkit_web_view_is_loading(v)
          << " loads=" << s.loadsFinished << " page=" << (title ? title : "");
    }
    out << "\n";
  }
  out << "== end\n";
  return out.str();
}

bool GtkFrontEnd::handleLine(const std::string& line) {
  if (line == "dump") {
    std::fputs(dump().c_str(), stdout);
    return true;
  }
  if (line == "popup") {
    popup();
    return menu_ != nullptr;
  }
  if (line == "quit") {
    app_.terminate(nullptr);
    return true;
  }
  // Only the first visible window with a web view runs the script; its result is printed later by
  // scriptDone.
  if (line.rfind("js ", 0) == 0) {
    for (const auto& s : windows_) {
      if (!s.web || !gtk_widget_get_visible(s.window)) continue;
      std::string script = line.substr(3);
      webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(s.web), script.c_str(), gssize(script.size()), nullptr,
                                          nullptr, nullptr, CB::scriptDone, nullptr);
      return true;
    }
    return false;
  }
  if (line.rfind("click ", 0) == 0) {
    if (!menu_) return false;
    GtkWidget* w = findMenuItem(menu_, line.substr(6));
    if (!w || !gtk_widget_get_sensitive(w)) return false;
    // The menu is closed first, and activation goes through CB::activate as a real click would; a
    // disabled row counts as not found.
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu_));
    gtk_menu_item_activate(GTK_MENU_ITEM(w));
    return true;
  }
  if (line.rfind("key ", 0) == 0) {
    unsigned state = 0;
    std::string rest = line.substr(4);
    // Each part before a '+' is a modifier if something follows it, e.g. "ctrl+shift+a" gives
    // Control|Shift with "a", and "ctrl++" gives Control with "+"; an unknown modifier rejects the
    // line.
    for (size_t plus; (plus = rest.find('+')) != std::string::npos && plus + 1 < rest.size();) {
      std::string mod = rest.substr(0, plus);
      rest.erase(0, plus + 1);
      if (mod == "ctrl") state |= GDK_CONTROL_MASK;
      else if (mod == "shift") state |= GDK_SHIFT_MASK;
      else if (mod == "alt") state |= GDK_MOD1_MASK;
      else if (mod == "super") state |= GDK_SUPER_MASK;
      else if (mod == "capslock") state |= GDK_LOCK_MASK;
      else return false;
    }
    if (rest.empty()) return false;
    // Only the first UTF-8 character of what is left is pressed.
    keyPress(state, gdk_unicode_to_keyval(g_utf8_get_char(rest.c_str())));
    return true;
  }
  return false;
}

}  // namespace zq::zqbar
