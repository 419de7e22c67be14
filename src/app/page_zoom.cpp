#include "app/page_zoom.h"

#include <nlohmann/json.hpp>

#include "core/commands.h"

namespace vesk {

void set_zoom_command(const Caller& caller, const nlohmann::json& args, const ReplyPtr& reply) {
  const Result<double> factor = read_zoom_factor(args);
  if (!factor) return reply->reject(factor.error());
  webkit_web_view_set_zoom_level(caller.view, *factor);
  reply->resolve(webkit_web_view_get_zoom_level(caller.view));
}

namespace {

// The view's zoom for a document that asks for none: the configured zoom, or 100%. 0 (refused by
// the configuration check, but possible in a hand-built configuration) and 100 change nothing,
// as in the page script.
double base_zoom_factor(const WindowConfig& window) {
  if (window.zoom == 0 || window.zoom == 100) return 1.0;
  return clamp_zoom_factor(window.zoom / 100.0);
}

}  // namespace

void apply_configured_zoom(WebKitWebView* view, const WindowConfig& window) {
  const double base = base_zoom_factor(window);
  webkit_web_view_set_zoom_level(view, base);
  // Every document the view commits starts at that zoom again (the zoom belongs to the view,
  // so the previous site's would stay otherwise); the page's zoom script asks for another only
  // when its site stored one, so a site without a zoom of its own costs no call.
  auto* factor = new double(base);
  g_signal_connect_data(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                          if (event == WEBKIT_LOAD_COMMITTED)
                            webkit_web_view_set_zoom_level(v, *static_cast<double*>(data));
                        }),
                        factor, [](gpointer data, GClosure*) { delete static_cast<double*>(data); },
                        GConnectFlags{});
}

}  // namespace vesk
