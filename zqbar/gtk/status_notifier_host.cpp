// A StatusNotifier watcher and host of its own on the session bus, for the desktop tests:
// it takes the item that registers, and reads its menu the way a panel does, through the
// item's exported com.canonical.dbusmenu. Commands on standard input, one a line:
//   dump           prints "sni: <item's bus name> status=<Status> icon=<IconName>", the
//                  menu as "item <label> check=<0|1> visible=<0|1> sensitive=<0|1>" rows
//                  (children indented by four blanks, "----" for a separator), "== end"
//   click <label>  sends the visible item of that label the "clicked" event
// Prints "listening" once it holds the watcher's name.
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

const char* kWatcherXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
</interface></node>)";

GDBusConnection* bus = nullptr;
// The one item this host shows: its bus name and object path.
std::string itemName, itemPath;
std::string pendingInput;

GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method,
               GVariant* args, const char* replyType) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, dest.c_str(), path.c_str(), iface, method, args,
                                                G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (!reply) {
    std::printf("error: %s.%s: %s\n", iface, method, err ? err->message : "");
    if (err) g_error_free(err);
  }
  return reply;
}

// A text property of the item; empty when it has none.
std::string itemProperty(const char* name) {
  GVariant* reply = call(itemName, itemPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
  if (!reply) return {};
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    text = g_variant_get_string(value, nullptr);
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

// The menu's whole layout, (ia{sv}av); none when it cannot be read.
GVariant* layout(const std::string& menuPath) {
  const char* none[] = {nullptr};
  GVariant* reply = call(itemName, menuPath, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, none), "(u(ia{sv}av))");
  if (!reply) return nullptr;
  GVariant* root = g_variant_get_child_value(reply, 1);
  g_variant_unref(reply);
  return root;
}

struct Node {
  int id = 0;
  std::string label, type, toggleType, childrenDisplay;
  int toggleState = -1;
  bool visible = true, enabled = true;  // the defaults when a property is left out
};

Node nodeOf(GVariant* entry) {
  Node n;
  GVariant* props = nullptr;
  g_variant_get(entry, "(i@a{sv}@av)", &n.id, &props, nullptr);
  GVariantIter it;
  g_variant_iter_init(&it, props);
  const char* key;
  GVariant* value;
  while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
    std::string k = key;
    if (k == "label") n.label = g_variant_get_string(value, nullptr);
    if (k == "type") n.type = g_variant_get_string(value, nullptr);
    if (k == "toggle-type") n.toggleType = g_variant_get_string(value, nullptr);
    if (k == "children-display") n.childrenDisplay = g_variant_get_string(value, nullptr);
    if (k == "toggle-state") n.toggleState = g_variant_get_int32(value);
    if (k == "visible") n.visible = g_variant_get_boolean(value);
    if (k == "enabled") n.enabled = g_variant_get_boolean(value);
    g_variant_unref(value);
  }
  g_variant_unref(props);
  return n;
}

// Calls f(node, children) for each child of `entry`, in order.
template <class F>
void eachChild(GVariant* entry, F f) {
  GVariant* children = g_variant_get_child_value(entry, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    f(nodeOf(child), child);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
}

void printMenu(GVariant* entry, const std::string& indent) {
  eachChild(entry, [&](const Node& n, GVariant* child) {
    if (n.type == "separator") {
      std::printf("%s----\n", indent.c_str());
      return;
    }
    // A row that is no check item shows as such, so a lost check mark cannot pass for off.
    std::string check = n.toggleType == "checkmark" ? std::to_string(n.toggleState == 1) : "none";
    std::printf("%sitem %s check=%s visible=%d sensitive=%d\n", indent.c_str(), n.label.c_str(), check.c_str(),
                n.visible, n.enabled);
    if (n.childrenDisplay == "submenu") printMenu(child, indent + "    ");
  });
}

int findVisible(GVariant* entry, const std::string& label) {
  int found = 0;
  eachChild(entry, [&](const Node& n, GVariant* child) {
    if (found || !n.visible) return;
    if (n.label == label) found = n.id;
    else found = findVisible(child, label);
  });
  return found;
}

void command(const std::string& line) {
  if (itemName.empty()) {
    std::printf("no item\n");
    return;
  }
  std::string menuPath = itemProperty("Menu");
  if (line == "dump") {
    std::printf("sni: %s status=%s icon=%s\n", itemName.c_str(), itemProperty("Status").c_str(),
                itemProperty("IconName").c_str());
    // A panel announces the menu before it shows it.
    if (GVariant* r = call(itemName, menuPath, "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0), "(b)")) {
      g_variant_unref(r);
    }
    if (GVariant* root = layout(menuPath)) {
      printMenu(root, "");
      g_variant_unref(root);
    }
    std::printf("== end\n");
  } else if (line.rfind("click ", 0) == 0) {
    GVariant* root = layout(menuPath);
    int id = root ? findVisible(root, line.substr(6)) : 0;
    if (root) g_variant_unref(root);
    if (id == 0) {
      std::printf("no such item: %s\n", line.c_str());
      return;
    }
    GVariant* r = call(itemName, menuPath, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()");
    if (r) {
      g_variant_unref(r);
      std::printf("clicked %d\n", id);
    }
  } else {
    std::printf("no such command: %s\n", line.c_str());
  }
}

gboolean onInput(GIOChannel* ch, GIOCondition cond, gpointer) {
  char buf[1024];
  ssize_t n = (cond & G_IO_IN) ? ::read(g_io_channel_unix_get_fd(ch), buf, sizeof buf) : 0;
  if (n <= 0) return G_SOURCE_REMOVE;
  pendingInput.append(buf, size_t(n));
  for (size_t nl; (nl = pendingInput.find('\n')) != std::string::npos;) {
    std::string line = pendingInput.substr(0, nl);
    pendingInput.erase(0, nl + 1);
    command(line);
    std::fflush(stdout);
  }
  return G_SOURCE_CONTINUE;
}

void onWatcherCall(GDBusConnection* c, const char* sender, const char*, const char*, const char* method,
                   GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const char* service;
    g_variant_get(params, "(&s)", &service);
    // The item names either its bus name (at the usual path) or its own object path.
    itemName = service[0] == '/' ? sender : service;
    itemPath = service[0] == '/' ? service : "/StatusNotifierItem";
    std::printf("registered %s %s\n", itemName.c_str(), itemPath.c_str());
    std::fflush(stdout);
    g_dbus_connection_emit_signal(c, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", (itemName + itemPath).c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* onWatcherProperty(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                            gpointer) {
  std::string p = name;
  if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (p == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  if (!itemName.empty()) g_variant_builder_add(&items, "s", (itemName + itemPath).c_str());
  return g_variant_builder_end(&items);
}

void onBus(GDBusConnection* c, const char*, gpointer node) {
  bus = c;
  static const GDBusInterfaceVTable vtable = {onWatcherCall, onWatcherProperty, nullptr, {}};
  g_dbus_connection_register_object(c, "/StatusNotifierWatcher", static_cast<GDBusNodeInfo*>(node)->interfaces[0],
                                    &vtable, nullptr, nullptr, nullptr);
}

void onName(GDBusConnection*, const char*, gpointer) {
  std::printf("listening\n");
  std::fflush(stdout);
}

void onLost(GDBusConnection*, const char*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

int main() {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The host's own name tells items that someone shows them.
  std::string host = "org.kde.StatusNotifierHost-" + std::to_string(getpid());
  g_bus_own_name(G_BUS_TYPE_SESSION, host.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr,
                 nullptr);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, onBus, onName,
                 onLost, node, nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
  g_io_channel_unref(in);
  g_main_loop_run(loop);
  return 1;
}
