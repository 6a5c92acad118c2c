// Owns org.freedesktop.Notifications on the session bus and prints every notice as
// "notice: <summary> | <body> | <action label>,<action label>", then goes on listening.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// Introspection for the Notifications interface; only Notify, GetCapabilities and
// GetServerInformation answer with content.
const char* kIntrospection = R"(<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>)";

// Each Notify gets the next id from 1 upward; replaces_id is read but ignored, so a replacement
// also gets a new id.
guint32 lastId = 0;
GMainLoop* loop = nullptr;

void onCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
            GDBusMethodInvocation* call, gpointer) {
  std::string m = method;
  if (m == "Notify") {
    const char *app, *icon, *summary, *body;
    guint32 replaces;
    GVariantIter* actions;
    // Hints and expiry are skipped with null targets; the `&s` strings are borrowed from params
    // and valid only during this call.
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, nullptr,
                  nullptr);
    // Actions come as pairs of key and label; the labels are what a person sees.
    std::string labels;
    const char* s;
    for (int i = 0; g_variant_iter_next(actions, "&s", &s); ++i) {
      // Even positions are action keys and odd ones labels, so ["ok","OK","no","Later"] prints
      // "OK,Later".
      if (i % 2 == 0) continue;
      if (!labels.empty()) labels += ",";
      labels += s;
    }
    g_variant_iter_free(actions);
    std::printf("notice: %s | %s | %s\n", summary, body, labels.c_str());
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", ++lastId));
  } else if (m == "GetCapabilities") {
    const char* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "notice-listener", "zq", "1", "1.2"));
  } else {
    // Any other method, CloseNotification included, gets an empty reply; no NotificationClosed or
    // ActionInvoked signal is ever emitted.
    g_dbus_method_invocation_return_value(call, nullptr);
  }
}

void onBus(GDBusConnection* bus, const char*, gpointer node) {
  // Static because the registration keeps pointing at it; there are no property handlers.
  static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                    static_cast<GDBusNodeInfo*>(node)->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
}

void onName(GDBusConnection*, const char*, gpointer) {
  std::printf("listening\n");
  std::fflush(stdout);
}

// Another service holds the name, or the bus went away: nothing more will come.
void onLost(GDBusConnection*, const char*, gpointer) { g_main_loop_quit(loop); }

}  // namespace

int main() {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, onBus, onName,
                 onLost, node, nullptr);
  g_main_loop_run(loop);
  // Reached only after onLost quits the loop, so the exit code is always 1.
  return 1;
}
