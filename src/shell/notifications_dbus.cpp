// org.freedesktop.Notifications client: GetCapabilities, then Notify, both asynchronous.

#include "shell/notifications_dbus.h"

#include <gio/gio.h>

#include <memory>
#include <utility>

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

// One notification on its way; owned by the pending D-Bus call.
struct Call {
  DesktopNotification notification;
  NotificationDone done;
  GRef<GDBusConnection> bus;
};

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
  finish(std::move(call), Result<std::uint32_t>(id));
}

// D-Bus strings must be UTF-8; anything else would make the message invalid.
std::string valid_utf8(const std::string& text) {
  GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid.get();
}

void notify(std::unique_ptr<Call> call, bool daemon_reads_markup) {
  const DesktopNotification& n = call->notification;
  const std::string app_name = valid_utf8(n.app_name);
  const std::string icon = valid_utf8(n.icon);
  const std::string summary = valid_utf8(n.summary);
  const std::string body = escape_notification_body(valid_utf8(n.body), daemon_reads_markup);
  const std::string desktop_entry = valid_utf8(n.desktop_entry);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry.c_str()));
  const gchar* const no_actions[] = {nullptr};
  GVariant* params = g_variant_new("(susss^asa{sv}i)", app_name.c_str(), guint32{0}, icon.c_str(),
                                   summary.c_str(), body.c_str(), no_actions, &hints, gint32{-1});
  GDBusConnection* bus = call->bus.get();
  g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "Notify", params, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notify, call.release());
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
  // Unknown capabilities: escape, so that page text is never read as markup. If the daemon
  // is missing altogether, Notify fails the same way and its error is the one reported.
  bool reads_markup = true;
  if (reply == nullptr) {
    g_error_free(raw_error);
  } else {
    reads_markup = false;
    GVariantIter* caps = nullptr;
    g_variant_get(reply, "(as)", &caps);
    const gchar* cap = nullptr;
    while (g_variant_iter_next(caps, "&s", &cap))
      if (g_strcmp0(cap, "body-markup") == 0) reads_markup = true;
    g_variant_iter_free(caps);
    g_variant_unref(reply);
  }
  notify(std::move(call), reads_markup);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* raw_error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &raw_error);
  if (bus == nullptr) {
    GErrorPtr error(raw_error);
    finish(std::move(call), Result<std::uint32_t>::error(error->message));
    return;
  }
  call->bus = GRef<GDBusConnection>::adopt(bus);
  g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, kCapabilitiesTimeoutMs, nullptr, on_capabilities, call.release());
}

void start(std::unique_ptr<Call> call) {
  // The session bus is usually connected already (the application registered on it);
  // g_bus_get then answers on the next main-loop turn.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, call.release());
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
