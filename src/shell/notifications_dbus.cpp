// org.freedesktop.Notifications client: GetCapabilities, then Notify, both asynchronous.

#include "shell/notifications_dbus.h"

#include <gio/gio.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "shell/gref.h"
#include "shell/main_thread.h"

namespace vesk {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The capability question is trivial to answer; a daemon that takes longer than this is
// treated as one whose capabilities are unknown. Notify itself keeps the D-Bus default.
constexpr gint kCapabilitiesTimeoutMs = 5000;

// Notifications that can be clicked are remembered by id until they close; a page that sends
// thousands is kept to the newest ones.
constexpr std::size_t kMaxClickable = 256;

// Notifications the engine shows itself (those of the site's service workers) go to the daemon
// on this process's own session connection, with no word to the app. Their ids are learnt from
// the daemon's answers to this process's Notify calls, so that a click on one brings the window
// forward like a click on the app's own. Kept to the newest; read by the connection's thread.
constexpr std::size_t kMaxSentIds = 256;

struct SentIds {
  std::mutex mutex;
  std::deque<guint32> pending_serials;  // Notify calls not yet answered
  std::deque<std::uint32_t> ids;
};

SentIds& sent_ids() {
  static SentIds sent;
  return sent;
}

template <typename T>
void push_bounded(std::deque<T>& list, T value) {
  list.push_back(value);
  if (list.size() > kMaxSentIds) list.pop_front();
}

GDBusMessage* note_notify_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  SentIds& sent = sent_ids();
  const GDBusMessageType type = g_dbus_message_get_message_type(message);
  if (!incoming && type == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
      g_strcmp0(g_dbus_message_get_interface(message), kInterface) == 0 &&
      g_strcmp0(g_dbus_message_get_member(message), "Notify") == 0) {
    std::lock_guard lock(sent.mutex);
    push_bounded(sent.pending_serials, g_dbus_message_get_serial(message));
  } else if (incoming && type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
    std::lock_guard lock(sent.mutex);
    auto& serials = sent.pending_serials;
    auto it = std::find(serials.begin(), serials.end(), g_dbus_message_get_reply_serial(message));
    if (it == serials.end()) return message;
    serials.erase(it);
    GVariant* body = g_dbus_message_get_body(message);
    if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
      guint32 id = 0;
      g_variant_get(body, "(u)", &id);
      push_bounded(sent.ids, std::uint32_t{id});
    }
  }
  return message;
}

bool sent_by_this_process(std::uint32_t id) {
  SentIds& sent = sent_ids();
  std::lock_guard lock(sent.mutex);
  return std::find(sent.ids.begin(), sent.ids.end(), id) != sent.ids.end();
}

void forget_sent_ids() {
  SentIds& sent = sent_ids();
  std::lock_guard lock(sent.mutex);
  sent.ids.clear();
}

// One of the app's own: not the engine's.
void forget_sent_id(std::uint32_t id) {
  SentIds& sent = sent_ids();
  std::lock_guard lock(sent.mutex);
  sent.ids.erase(std::remove(sent.ids.begin(), sent.ids.end(), id), sent.ids.end());
}

// One notification on its way; owned by the pending D-Bus call.
struct Call {
  DesktopNotification notification;
  NotificationDone done;
  GRef<GDBusConnection> bus;
  bool with_action = false;
};

// The daemon as this process knows it; main thread only.
struct Daemon {
  enum class Caps { Unknown, Asking, Known };
  Caps caps = Caps::Unknown;
  bool reads_markup = true;
  bool has_actions = false;
  std::vector<std::unique_ptr<Call>> waiting;  // for the capabilities answer
  bool watching = false;
  std::string owner;  // unique bus name of the daemon; signals from anyone else are ignored
  std::deque<std::uint32_t> clickable;
  std::function<void(std::uint32_t, const std::string&)> on_click;
  // The activation token the daemon sent for a notification, until its click (which follows at
  // once) or its end: only the newest one is kept.
  std::uint32_t token_id = 0;
  std::string token;
  std::function<void(std::uint32_t)> on_closed;
  // The session bus, got once. Calls made while it is being got wait in order: g_bus_get
  // answers from a worker thread, so one g_bus_get a call would let later calls overtake
  // earlier ones.
  GRef<GDBusConnection> bus;
  bool connecting = false;
  std::vector<std::unique_ptr<Call>> connecting_calls;
};

Daemon& daemon() {
  static Daemon d;
  return d;
}

void forget(std::uint32_t id) {
  auto& ids = daemon().clickable;
  for (auto it = ids.begin(); it != ids.end(); ++it)
    if (*it == id) {
      ids.erase(it);
      return;
    }
}

bool is_clickable(std::uint32_t id) {
  for (std::uint32_t known : daemon().clickable)
    if (known == id) return true;
  return false;
}

void on_daemon_signal(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                      GVariant* params, gpointer) {
  Daemon& d = daemon();
  if (d.owner.empty() || g_strcmp0(sender, d.owner.c_str()) != 0) return;
  if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* key = nullptr;
    g_variant_get(params, "(u&s)", &id, &key);
    // The token belongs to this click only.
    const std::string token = d.token_id == id ? std::exchange(d.token, {}) : std::string();
    if (d.token_id == id) d.token_id = 0;
    if (g_strcmp0(key, "default") != 0) return;
    if (!is_clickable(id)) {
      // One the engine showed: the engine closes it and tells the worker; the window comes
      // forward.
      if (sent_by_this_process(id) && d.on_click) d.on_click(id, token);
      return;
    }
    forget(id);
    if (d.on_click) d.on_click(id, token);
    g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "CloseNotification", g_variant_new("(u)", id),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  } else if (g_strcmp0(signal, "ActivationToken") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* token = nullptr;
    g_variant_get(params, "(u&s)", &id, &token);
    d.token_id = id;
    d.token = token;
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(params, "(uu)", &id, &reason);
    if (d.token_id == id) {
      d.token_id = 0;
      d.token.clear();
    }
    forget(id);
    if (d.on_closed) d.on_closed(id);
  }
}

// Follows who owns the notification name, and listens to its signals.
void watch_daemon(GDBusConnection* bus) {
  Daemon& d = daemon();
  if (d.watching) return;
  d.watching = true;
  g_dbus_connection_add_filter(bus, note_notify_calls, nullptr, nullptr);
  g_dbus_connection_signal_subscribe(bus, kBusName, kInterface, nullptr, kObjectPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_daemon_signal, nullptr, nullptr);
  g_bus_watch_name_on_connection(
      bus, kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar* owner, gpointer) {
        Daemon& dd = daemon();
        if (!dd.owner.empty() && dd.owner != owner) {
          // Another daemon: its capabilities and notifications are its own.
          dd.clickable.clear();
          forget_sent_ids();
          if (dd.caps == Daemon::Caps::Known) dd.caps = Daemon::Caps::Unknown;
        }
        dd.owner = owner;
      },
      +[](GDBusConnection*, const gchar*, gpointer) {
        Daemon& dd = daemon();
        dd.owner.clear();
        dd.clickable.clear();
        forget_sent_ids();
        if (dd.caps == Daemon::Caps::Known) dd.caps = Daemon::Caps::Unknown;
      },
      nullptr, nullptr);
}

std::string error_text(GError* error) {
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

void finish(std::unique_ptr<Call> call, Result<std::uint32_t> answer) {
  NotificationDone done = std::move(call->done);
  call.reset();
  done(std::move(answer));
}

void on_notify(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
  if (reply == nullptr) {
    GErrorPtr error(raw_error);
    finish(std::move(call), Result<std::uint32_t>::error(error_text(error.get())));
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  forget_sent_id(id);
  if (call->with_action) {
    auto& ids = daemon().clickable;
    forget(id);
    ids.push_back(id);
    if (ids.size() > kMaxClickable) ids.pop_front();
  }
  finish(std::move(call), Result<std::uint32_t>(id));
}

// D-Bus strings must be UTF-8; anything else would make the message invalid.
std::string valid_utf8(const std::string& text) {
  GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid.get();
}

void notify(std::unique_ptr<Call> call, bool daemon_reads_markup, bool with_action) {
  const DesktopNotification& n = call->notification;
  const std::string app_name = valid_utf8(n.app_name);
  const std::string icon = valid_utf8(n.icon);
  const std::string summary = valid_utf8(n.summary);
  const std::string body = escape_notification_body(valid_utf8(n.body), daemon_reads_markup);
  const std::string desktop_entry = valid_utf8(n.desktop_entry);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry.c_str()));
  if (n.suppress_sound) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  // Stays until the user acts on it: no expiry, and kept by daemons that would drop it after
  // an action.
  if (n.persistent) g_variant_builder_add(&hints, "{sv}", "resident", g_variant_new_boolean(TRUE));
  if (n.image) {
    const NotificationImage& image = *n.image;
    GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.pixels.data(), image.pixels.size(), 1);
    g_variant_builder_add(&hints, "{sv}", "image-data",
                          g_variant_new("(iiibii@ay)", image.width, image.height, image.rowstride,
                                        image.has_alpha ? TRUE : FALSE, 8, image.channels, pixels));
  }
  // The "default" action is what a click on the notification itself invokes.
  const gchar* const default_action[] = {"default", "Open", nullptr};
  const gchar* const no_actions[] = {nullptr};
  call->with_action = with_action;
  GVariant* params = g_variant_new("(susss^asa{sv}i)", app_name.c_str(), guint32{n.replaces_id}, icon.c_str(),
                                   summary.c_str(), body.c_str(), with_action ? default_action : no_actions, &hints,
                                   n.persistent ? gint32{0} : gint32{-1});
  GDBusConnection* bus = call->bus.get();
  g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "Notify", params, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notify, call.release());
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer) {
  Daemon& d = daemon();
  GError* raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
  // Unknown capabilities: escape, so that page text is never read as markup, and send no
  // action; ask again next time. If the daemon is missing altogether, Notify fails the same
  // way and its error is the one reported.
  bool reads_markup = true;
  bool has_actions = false;
  if (reply == nullptr) {
    g_error_free(raw_error);
    d.caps = Daemon::Caps::Unknown;
  } else {
    reads_markup = false;
    GVariantIter* caps = nullptr;
    g_variant_get(reply, "(as)", &caps);
    const gchar* cap = nullptr;
    while (g_variant_iter_next(caps, "&s", &cap)) {
      if (g_strcmp0(cap, "body-markup") == 0) reads_markup = true;
      if (g_strcmp0(cap, "actions") == 0) has_actions = true;
    }
    g_variant_iter_free(caps);
    g_variant_unref(reply);
    d.caps = Daemon::Caps::Known;
    d.reads_markup = reads_markup;
    d.has_actions = has_actions;
  }
  std::vector<std::unique_ptr<Call>> waiting = std::move(d.waiting);
  d.waiting.clear();
  for (auto& call : waiting) notify(std::move(call), reads_markup, has_actions);
}

// A call once the session bus is known: straight to Notify, or after the capabilities.
void proceed(std::unique_ptr<Call> call, GDBusConnection* bus) {
  call->bus = GRef<GDBusConnection>::ref(bus);
  watch_daemon(bus);
  Daemon& d = daemon();
  switch (d.caps) {
    case Daemon::Caps::Known:
      notify(std::move(call), d.reads_markup, d.has_actions);
      return;
    case Daemon::Caps::Asking:
      d.waiting.push_back(std::move(call));
      return;
    case Daemon::Caps::Unknown:
      d.caps = Daemon::Caps::Asking;
      d.waiting.push_back(std::move(call));
      g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "GetCapabilities", nullptr,
                             G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCapabilitiesTimeoutMs, nullptr,
                             on_capabilities, nullptr);
      return;
  }
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
  Daemon& d = daemon();
  d.connecting = false;
  std::vector<std::unique_ptr<Call>> calls = std::move(d.connecting_calls);
  d.connecting_calls.clear();
  GError* raw_error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &raw_error);
  GErrorPtr error(raw_error);
  if (bus == nullptr) {
    // No session bus now; the next call tries again.
    for (auto& call : calls) finish(std::move(call), Result<std::uint32_t>::error(error->message));
    return;
  }
  d.bus = GRef<GDBusConnection>::adopt(bus);
  watch_daemon(bus);
  for (auto& call : calls) proceed(std::move(call), bus);
}

void start(std::unique_ptr<Call> call) {
  Daemon& d = daemon();
  if (d.bus) return proceed(std::move(call), d.bus.get());
  d.connecting_calls.push_back(std::move(call));
  if (d.connecting) return;
  d.connecting = true;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

}  // namespace

void send_desktop_notification(DesktopNotification notification, NotificationDone done) {
  auto call = std::make_unique<Call>(Call{std::move(notification), std::move(done), {}});
  // The callbacks run in the main context of the thread that starts the calls.
  if (on_main_thread()) {
    start(std::move(call));
    return;
  }
  auto shared = std::make_shared<std::unique_ptr<Call>>(std::move(call));
  if (!run_on_main([shared] { start(std::move(*shared)); }))
    finish(std::move(*shared), Result<std::uint32_t>::error("the main loop is not running"));
}

void set_notification_click_handler(std::function<void(std::uint32_t, const std::string&)> handler) {
  daemon().on_click = std::move(handler);
  // Listen from the start: the engine may show notifications before the app shows any.
  Daemon& d = daemon();
  if (d.bus) return watch_daemon(d.bus.get());
  if (d.connecting) return;
  d.connecting = true;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

void set_notification_closed_handler(std::function<void(std::uint32_t)> handler) {
  daemon().on_closed = std::move(handler);
}

void close_desktop_notification(std::uint32_t id) {
  Daemon& d = daemon();
  if (!d.bus || id == 0) return;
  g_dbus_connection_call(d.bus.get(), kBusName, kObjectPath, kInterface, "CloseNotification", g_variant_new("(u)", id),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

std::string escape_notification_body(const std::string& body, bool daemon_reads_markup) {
  if (!daemon_reads_markup) return body;
  std::string escaped;
  escaped.reserve(body.size());
  for (const char c : body) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

}  // namespace vesk
