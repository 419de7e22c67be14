#include "app/load_error.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <set>
#include <string>

#include "core/downloads.h"
#include "core/load_error.h"
#include "shell/gref.h"

namespace vesk {
namespace {

// The address whose load failed, while the view shows the page in its place.
constexpr char kFailedKey[] = "vesk-load-error";
// The stage of the page in place of the failed one: asked for, then loading (its own start of a
// load does not count as leaving it). When it has loaded, the failure is reported on stderr.
constexpr char kShowingKey[] = "vesk-load-error-showing";
constexpr char kMessageKey[] = "vesk-load-error-message";
constexpr int kAsked = 1;
constexpr int kLoading = 2;

std::set<WebKitWebView*>& watched() {
  static std::set<WebKitWebView*> views;
  return views;
}

const std::string* failed_address(WebKitWebView* view) {
  return static_cast<const std::string*>(g_object_get_data(G_OBJECT(view), kFailedKey));
}

// Loads that end without a page to replace: stopped by the user or the page, turned into a
// download, handed to a plug-in.
bool is_load_error(const GError* error) {
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return false;
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR)
    return false;
  return true;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* address, GError* error, gpointer) {
  if (address == nullptr || !is_load_error(error)) return FALSE;
  g_object_set_data_full(G_OBJECT(view), kMessageKey, g_strdup(error->message), g_free);
  g_object_set_data_full(G_OBJECT(view), kFailedKey, new std::string(address),
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  g_object_set_data(G_OBJECT(view), kShowingKey, GINT_TO_POINTER(kAsked));
  const std::string page = load_error_page(address, error->message, environment_is_chinese(process_env));
  // The page takes the failed address as its own, so the address bar, a reload and the window's
  // history all stay on what the user was loading.
  webkit_web_view_load_alternate_html(view, page.c_str(), address, address);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  const int stage = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), kShowingKey));
  if (event == WEBKIT_LOAD_STARTED) {
    if (stage == kAsked) {
      g_object_set_data(G_OBJECT(view), kShowingKey, GINT_TO_POINTER(kLoading));
    } else {
      // Another load: the page in error is left.
      g_object_set_data(G_OBJECT(view), kShowingKey, nullptr);
      g_object_set_data(G_OBJECT(view), kFailedKey, nullptr);
    }
  } else if (event == WEBKIT_LOAD_FINISHED && stage == kLoading) {
    g_object_set_data(G_OBJECT(view), kShowingKey, nullptr);
    const auto* message = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kMessageKey));
    std::fprintf(stderr, "[Vesk] Failed to load a page: %s\n", message != nullptr ? message : "");
  }
}

void on_reachable(GObject* monitor, GAsyncResult* result, gpointer data) {
  GRef<WebKitWebView> view = GRef<WebKitWebView>::adopt(static_cast<WebKitWebView*>(data));
  GError* error = nullptr;
  const bool reachable = g_network_monitor_can_reach_finish(G_NETWORK_MONITOR(monitor), result, &error);
  if (error != nullptr) g_error_free(error);
  if (!reachable || failed_address(view.get()) == nullptr) return;
  if (gtk_widget_get_parent(GTK_WIDGET(view.get())) == nullptr) return;  // its window has closed
  webkit_web_view_reload(view.get());
}

// Each change of the network asks again, for every page in error, whether its host can be
// reached now; those that can are loaded again.
void on_network_changed(GNetworkMonitor* monitor, gboolean, gpointer) {
  for (WebKitWebView* view : watched()) {
    const std::string* address = failed_address(view);
    if (address == nullptr) continue;
    GError* error = nullptr;
    GSocketConnectable* host = g_network_address_parse_uri(address->c_str(), 80, &error);
    if (host == nullptr) {
      g_error_free(error);
      continue;
    }
    g_network_monitor_can_reach_async(monitor, host, nullptr, on_reachable, g_object_ref(view));
    g_object_unref(host);
  }
}

}  // namespace

void watch_load_errors(WebKitWebView* view) {
  static bool monitoring = false;
  if (!monitoring) {
    monitoring = true;
    g_signal_connect(g_network_monitor_get_default(), "network-changed", G_CALLBACK(on_network_changed), nullptr);
  }
  watched().insert(view);
  g_object_weak_ref(G_OBJECT(view), [](gpointer, GObject* gone) { watched().erase(reinterpret_cast<WebKitWebView*>(gone)); },
                    nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace vesk
