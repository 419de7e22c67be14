/*
 * Exports one process-wide tray item and its dbusmenu on the session bus and keeps it registered
 * with the StatusNotifierWatcher. status_notifier_start stores the item's data in a single
 * ItemState and asks for the bus asynchronously; on_bus then exports both objects against one
 * vtable, claims a well-known name and watches the watcher's name. Each appearance of the watcher
 * bumps a generation counter and starts a registration that retries on failure, and a vanish bumps
 * it too so pending retries stop. Host calls arrive through method_call and get_property, which
 * read ItemState; click actions run later from an idle callback.
 */
#include "shell/status_notifier.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "shell/gref.h"

namespace vesk {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
// The menu's object path, also handed out as the item's Menu property.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// Used in the registration call both as the watcher's bus name and as its interface name.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// A watcher may own its name a moment before it exports its object: registration is tried
// again at this interval, this many times, while that watcher stays on the bus.
constexpr guint kRegisterRetryMs = 200;
// With 25 attempts and 200 ms between them, a watcher that keeps failing fast is tried over
// roughly 4.8 seconds of waits.
constexpr int kRegisterAttempts = 25;

// Parsed once in on_bus; each interface is looked up from it to export the two objects, and the
// handlers below answer what is declared here.
constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
  </interface>
</node>)XML";

// All state of the one item, shared by the public setters, the bus callbacks and the host's calls.
struct ItemState {
  std::string id;
  std::string title;
  // Starts as a model built from an empty initializer; status_notifier_start moves the real menu
  // in.
  DbusMenuModel menu{{}};
  StatusNotifierHandlers handlers;
  std::vector<TrayPixmap> pixmaps;
  std::string tooltip;
  // Null until on_bus gets the connection; the setters and register_with_watcher check it before
  // using it.
  GRef<GDBusConnection> bus;
  // The parsed introspection; the exported objects use interface info from it, so it is kept.
  GDBusNodeInfo* node = nullptr;
  // The connection's unique name, the service name handed to the watcher.
  std::string bus_name;
  // Counts the watcher's appearances, so that retries meant for a watcher that has gone are
  // dropped.
  unsigned watcher_generation = 0;
  bool watcher_present = false;
  // The activation token the host gave for the next left click, or "".
  std::string activation_token;
};

ItemState& item() {
  // Allocated on the heap and never deleted, so no static destructor runs before flush_at_exit or
  // a late callback reads it.
  static ItemState* s = new ItemState();  // lives until the process ends
  return *s;
}

// Registered with atexit once the bus exists, so messages still queued on the connection are
// written before the process ends.
void flush_at_exit() {
  if (GDBusConnection* bus = item().bus.get()) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

// Builds the IconPixmap value with one (width, height, bytes) entry per size; the bytes are copied
// into the new variant.
GVariant* pixmaps_variant(const std::vector<TrayPixmap>& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const TrayPixmap& p : pixmaps) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// An empty a(iiay), for the overlay, attention and tooltip icons, which the item never has.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Answers a property of the item interface from ItemState as a new floating variant; null means
// the name is not one it knows.
GVariant* item_property(const char* name) {
  const ItemState& s = item();
  const std::string_view n(name);
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(s.id.c_str());
  if (n == "Title") return g_variant_new_string(s.title.c_str());
  // Status is fixed at Active; no NewStatus signal is ever sent.
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  // The icon is given only as pixmaps, so every name-based icon field is empty.
  if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
      n == "AttentionMovieName")
    return g_variant_new_string("");
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "IconPixmap") return pixmaps_variant(s.pixmaps);
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return empty_pixmaps();
  // ToolTip is (icon name, icon pixmaps, title, description); only the title carries text, the one
  // set by status_notifier_set_tooltip.
  if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), s.tooltip.c_str(), "");
  return nullptr;
}

// Fixed dbusmenu properties: protocol version 3, left-to-right text, normal status and no icon
// theme paths.
GVariant* menu_property(const char* name) {
  const std::string_view n(name);
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                       GError** error, gpointer) {
  // Any interface other than the item's is answered by menu_property.
  GVariant* value = g_str_equal(interface, kItemInterface) ? item_property(name) : menu_property(name);
  // A null value with UnknownProperty set becomes an error reply to the host.
  if (value == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property: %s", name);
  return value;
}

// The &s format only borrows each string from the variant, so they are copied out before the
// caller releases it.
std::vector<std::string> strings_of(GVariant* strv) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, strv);
  const gchar* s = nullptr;
  while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
  return out;
}

std::vector<std::int32_t> ints_of(GVariant* array) {
  gsize n = 0;
  const auto* data = static_cast<const gint32*>(g_variant_get_fixed_array(array, &n, sizeof(gint32)));
  // For an empty array n is 0, so the vector is empty even when data is null.
  return std::vector<std::int32_t>(data, data + n);
}

// Runs a click's action once the reply to the host is on its way: "quit" ends the process.
void run_later(std::function<void()> job) {
  // The job is moved to the heap; the idle source calls it once, and its destroy notify deletes
  // it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A "clicked" event on an item starts its action. Other events (hovered, opened, closed)
// change nothing. Answers false for an id that does not exist.
bool menu_event(std::int32_t id, const char* event_id) {
  const ItemState& s = item();
  // has_id is checked first, so an unknown id is reported for every event kind, not only clicks.
  if (!s.menu.has_id(id)) return false;
  if (!g_str_equal(event_id, "clicked")) return true;
  if (auto action = s.menu.action_for(id); action && s.handlers.menu_selected) {
    // The action is copied into the job, and the handler is read again from item() when the job
    // runs.
    run_later([action = *action] { item().handlers.menu_selected(action); });
  }
  return true;
}

void invalid_id(GDBusMethodInvocation* invocation, std::int32_t id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No menu item with id %d",
                                        id);
}

// Serves the dbusmenu methods from the menu model; each branch sends exactly one reply or error to
// the invocation.
void menu_method(const gchar* method, GVariant* params, GDBusMethodInvocation* invocation) {
  const ItemState& s = item();
  const std::string_view m(method);
  if (m == "GetLayout") {
    gint32 parent = 0, depth = 0;
    GVariant* names = nullptr;
    // @as hands back a reference of its own to the names, dropped once the layout is built.
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    GVariant* layout = s.menu.layout(parent, depth, strings_of(names));
    g_variant_unref(names);
    // A null layout means parent is not an id of the menu.
    if (layout == nullptr) return invalid_id(invocation, parent);
    // LayoutUpdated is never emitted, so the layout revision stays 1.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", 1u, layout));
  } else if (m == "GetGroupProperties") {
    GVariant* ids = g_variant_get_child_value(params, 0);
    GVariant* names = g_variant_get_child_value(params, 1);
    GVariant* props = s.menu.group_properties(ints_of(ids), strings_of(names));
    g_variant_unref(ids);
    g_variant_unref(names);
    // The floating props become the single child of the reply tuple.
    g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(&props, 1));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    // Only the one property is asked for; props is sunk so the unref below frees it whether or not
    // it was floating.
    GVariant* props = s.menu.properties(id, {name});
    if (props == nullptr) return invalid_id(invocation, id);
    g_variant_ref_sink(props);
    GVariant* value = g_variant_lookup_value(props, name, nullptr);
    g_variant_unref(props);
    if (value == nullptr) {
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                   "Menu item %d has no property %s", id, name);
    }
    // The value is wrapped to fit the v out argument, and the lookup's own reference is dropped
    // after.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@v)", g_variant_new_variant(value)));
    g_variant_unref(value);
  } else if (m == "Event") {
    gint32 id = 0;
    const gchar* event_id = nullptr;
    // The event's data and timestamp are skipped by passing null for them.
    g_variant_get(params, "(i&svu)", &id, &event_id, nullptr, nullptr);
    if (!menu_event(id, event_id)) return invalid_id(invocation, id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (m == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gsize total = 0, failed = 0;
    gint32 id = 0;
    const gchar* event_id = nullptr;
    // Each event is handled on its own, and the ids that fail are collected for idErrors.
    while (g_variant_iter_next(events, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
      ++total;
      if (!menu_event(id, event_id)) {
        ++failed;
        g_variant_builder_add(&errors, "i", id);
      }
    }
    g_variant_iter_free(events);
    // The call fails only when every event failed: ids 3 and 99 with only 3 in the menu reply
    // idErrors [99], while 99 alone gets InvalidArgs; an empty group replies with an empty
    // idErrors.
    if (total > 0 && failed == total) {
      // The builder is not consumed on this path, so it is cleared to free what it holds.
      g_variant_builder_clear(&errors);
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                   "No menu item with any of the ids given");
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
  } else if (m == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(params, "(i)", &id);
    if (!s.menu.has_id(id)) return invalid_id(invocation, id);
    // No update is ever needed, in line with the fixed layout revision.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    GVariant* ids = g_variant_get_child_value(params, 0);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Unknown ids go to idErrors; updatesNeeded is always empty.
    for (std::int32_t id : ints_of(ids))
      if (!s.menu.has_id(id)) g_variant_builder_add(&errors, "i", id);
    g_variant_unref(ids);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@aiai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), &errors));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "Unknown method %s",
                                          method);
  }
}

void item_method(const gchar* method, GVariant* params, GDBusMethodInvocation* invocation) {
  // Every item method is answered at once with no value, before it is handled, so the host gets
  // its reply even for methods that do nothing.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  ItemState& s = item();
  if (g_str_equal(method, "ProvideXdgActivationToken")) {
    // A Wayland host sends the token of the click before the click itself: kept for the next
    // left click.
    const gchar* token = nullptr;
    g_variant_get(params, "(&s)", &token);
    s.activation_token = token;
  } else if (g_str_equal(method, "Activate")) {
    // A left click on the icon; the other clicks and the scroll wheel do nothing.
    std::string token = std::exchange(s.activation_token, {});
    // The token moves into the job, so one that arrives before the job runs cannot change it.
    if (s.handlers.activated) run_later([token = std::move(token)] { item().handlers.activated(token); });
  }
}

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  // Both objects share the vtable, so every call not on the item interface is treated as a menu
  // call.
  if (g_str_equal(interface, kItemInterface))
    item_method(method, params, invocation);
  else
    menu_method(method, params, invocation);
}

// No property setter: every declared property is read-only.
constexpr GDBusInterfaceVTable kVTable = {method_call, get_property, nullptr, {}};

// Declared ahead because it and retry_later call each other.
void register_with_watcher(unsigned generation, int attempt);

// Schedules one more registration after kRegisterRetryMs; generation and attempt travel in a heap
// struct that the destroy notify frees.
void retry_later(unsigned generation, int attempt) {
  struct Retry {
    unsigned generation;
    int attempt;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kRegisterRetryMs,
      [](gpointer data) -> gboolean {
        const auto* r = static_cast<Retry*>(data);
        register_with_watcher(r->generation, r->attempt);
        return G_SOURCE_REMOVE;
      },
      new Retry{generation, attempt}, [](gpointer data) { delete static_cast<Retry*>(data); });
}

void register_with_watcher(unsigned generation, int attempt) {
  ItemState& s = item();
  // Returns without a call when there is no bus or watcher, or when the generation is no longer
  // current, which ends retry chains for a watcher that has gone.
  if (!s.bus || !s.watcher_present || generation != s.watcher_generation) return;
  // NO_AUTO_START keeps the call from starting a watcher that is not running; the call waits at
  // most 5000 ms.
  g_dbus_connection_call(
      s.bus.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", s.bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Generation and attempt are packed into the user-data pointer, attempt in the low 8 bits:
        // generation 3 and attempt 2 give 3 << 8 | 2 = 770, unpacked as 770 >> 8 = 3 and 770 &
        // 0xff = 2; attempts stay below 25, within 8 bits.
        const auto generation = static_cast<unsigned>(GPOINTER_TO_UINT(data) >> 8);
        const int attempt = static_cast<int>(GPOINTER_TO_UINT(data) & 0xff);
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
        // The error is only freed: every failure is handled the same way.
        GErrorPtr error(raw);
        if (reply != nullptr) {
          g_variant_unref(reply);
          return;
        }
        // Attempts count from 0, so there are at most kRegisterAttempts calls; the retry keeps
        // this call's generation, so a chain made stale meanwhile stops at the check on entry.
        if (attempt + 1 < kRegisterAttempts) retry_later(generation, attempt + 1);
      },
      GUINT_TO_POINTER((generation << 8) | static_cast<unsigned>(attempt)));
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer) {
  ItemState& s = item();
  // A new watcher: the generation bump stops retries meant for an earlier one before a fresh chain
  // starts at attempt 0.
  s.watcher_present = true;
  ++s.watcher_generation;
  register_with_watcher(s.watcher_generation, 0);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer) {
  ItemState& s = item();
  s.watcher_present = false;
  // Bumping here too stops any chain still running for the watcher that left.
  ++s.watcher_generation;
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
  ItemState& s = item();
  // Completes the g_bus_get of status_notifier_start; the error itself is not kept.
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (bus == nullptr) return;  // no session bus: no tray host can see the item either
  s.bus = GRef<GDBusConnection>::adopt(bus);
  std::atexit(flush_at_exit);
  s.node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Both objects share the vtable and carry no user data; the handlers reach the state through
  // item().
  g_dbus_connection_register_object(bus, kItemPath, g_dbus_node_info_lookup_interface(s.node, kItemInterface), &kVTable,
                                    nullptr, nullptr, nullptr);
  g_dbus_connection_register_object(bus, kMenuPath, g_dbus_node_info_lookup_interface(s.node, kMenuInterface), &kVTable,
                                    nullptr, nullptr, nullptr);
  // The conventional well-known name of an item; the unique name is what the watcher is given,
  // so a name that is taken changes nothing.
  const std::string well_known = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  // DO_NOT_QUEUE gives up at once when the name is taken, and with no callbacks the outcome goes
  // unseen.
  g_bus_own_name_on_connection(bus, well_known.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr, nullptr, nullptr,
                               nullptr);
  // The connection already has its unique name here, so it is set before any registration reads
  // it.
  s.bus_name = g_dbus_connection_get_unique_name(bus);
  // on_watcher_appeared also runs when the watcher already owns its name at this point, which
  // covers a watcher started before the app.
  g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                 on_watcher_vanished, nullptr, nullptr);
}

}  // namespace

void status_notifier_set_tooltip(std::string title) {
  ItemState& s = item();
  // An unchanged title emits no signal; NewToolTip makes the host read ToolTip again.
  if (s.tooltip == title) return;
  s.tooltip = std::move(title);
  if (!s.bus) return;  // the first properties read will carry it
  g_dbus_connection_emit_signal(s.bus.get(), nullptr, kItemPath, kItemInterface, "NewToolTip", nullptr, nullptr);
}

void status_notifier_start(std::string id, std::string title, DbusMenuModel menu, StatusNotifierHandlers handlers) {
  // Everything is stored before the bus is asked for, so the first property read already sees it;
  // setup goes on in on_bus.
  ItemState& s = item();
  s.id = std::move(id);
  s.title = std::move(title);
  s.menu = std::move(menu);
  s.handlers = std::move(handlers);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

void status_notifier_set_icon(std::vector<TrayPixmap> pixmaps) {
  ItemState& s = item();
  // Unlike the tooltip, every call emits NewIcon, even for the same pixmaps.
  s.pixmaps = std::move(pixmaps);
  if (!s.bus) return;  // the first properties read will carry it
  g_dbus_connection_emit_signal(s.bus.get(), nullptr, kItemPath, kItemInterface, "NewIcon", nullptr, nullptr);
}

}  // namespace vesk
