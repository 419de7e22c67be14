// com.canonical.Unity.LauncherEntry "Update" signals. Every signal carries the whole
// current state (badge and progress), so a dock that missed one is right after the next.

#include "shell/launcher_entry.h"

#include <gio/gio.h>

#include <cstdlib>
#include <string>

#include "shell/gref.h"
#include "shell/main_thread.h"

namespace vesk {
namespace {

constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
constexpr const char* kPathPrefix = "/com/canonical/unity/launcherentry/";

struct LauncherState {
  std::string desktop_id;
  LauncherProps badge;
  std::optional<double> progress;
  // The session bus, kept once connected. Connecting is asynchronous; what changes in the
  // meantime is sent, as the then current state, when the connection is there.
  GRef<GDBusConnection> bus;
  bool connecting = false;
  bool flush_at_exit_registered = false;
};

LauncherState& state() {
  static LauncherState s;  // main thread only
  return s;
}

std::string desktop_id() {
  LauncherState& s = state();
  if (!s.desktop_id.empty()) return s.desktop_id;
  // The program name is the desktop id's stem (the executable's name).
  const char* prgname = g_get_prgname();
  return std::string(prgname != nullptr ? prgname : "vesk") + ".desktop";
}

// Stable for a desktop id across runs, so a dock sees the same entry object every time.
std::string object_path(const std::string& id) { return kPathPrefix + std::to_string(g_str_hash(id.c_str())); }

// Signals still queued in GDBus's writer thread when the process exits would be lost.
void flush_at_exit() {
  if (GDBusConnection* bus = state().bus.get()) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void emit_update(GDBusConnection* bus) {
  const LauncherState& s = state();
  const std::string id = desktop_id();
  const std::string uri = "application://" + id;
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (s.badge.count) g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(*s.badge.count));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(s.badge.count_visible));
  g_variant_builder_add(&props, "{sv}", "urgent", g_variant_new_boolean(s.badge.urgent));
  g_variant_builder_add(&props, "{sv}", "progress", g_variant_new_double(s.progress.value_or(0.0)));
  g_variant_builder_add(&props, "{sv}", "progress-visible", g_variant_new_boolean(s.progress.has_value()));
  // A failed signal is dropped: the badge is cosmetic, and the next update carries it all.
  GError* error = nullptr;
  if (!g_dbus_connection_emit_signal(bus, nullptr, object_path(id).c_str(), kInterface, "Update",
                                     g_variant_new("(sa{sv})", uri.c_str(), &props), &error)) {
    g_error_free(error);
    return;
  }
  g_dbus_connection_flush(bus, nullptr, nullptr, nullptr);
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
  LauncherState& s = state();
  s.connecting = false;
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (bus == nullptr) return;  // no session bus: nobody to show a badge; the next update retries
  s.bus = GRef<GDBusConnection>::adopt(bus);
  if (!s.flush_at_exit_registered) {
    s.flush_at_exit_registered = true;
    std::atexit(flush_at_exit);
  }
  emit_update(bus);
}

void publish() {
  LauncherState& s = state();
  if (s.bus) {
    emit_update(s.bus.get());
  } else if (!s.connecting) {
    s.connecting = true;
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
  }
}

}  // namespace

void launcher_set_desktop_id(const std::string& desktop_id) {
  if (!on_main_thread()) {
    run_on_main([desktop_id] { launcher_set_desktop_id(desktop_id); });
    return;
  }
  state().desktop_id = desktop_id;
}

void launcher_publish_badge(const LauncherProps& props) {
  if (!on_main_thread()) {
    run_on_main([props] { launcher_publish_badge(props); });
    return;
  }
  state().badge = props;
  publish();
}

void launcher_publish_progress(std::optional<double> progress) {
  if (!on_main_thread()) {
    run_on_main([progress] { launcher_publish_progress(progress); });
    return;
  }
  // Docks expect 0..1; anything else, NaN included, is brought into that range.
  if (progress && !(*progress >= 0.0)) progress = 0.0;
  if (progress && *progress > 1.0) progress = 1.0;
  state().progress = progress;
  publish();
}

}  // namespace vesk
