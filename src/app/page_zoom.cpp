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

void apply_configured_zoom(WebKitWebView* view, const WindowConfig& window) {
  // 0 (refused by the configuration check, but possible in a hand-built configuration) and
  // 100 change nothing, as in the page script.
  if (window.zoom == 0 || window.zoom == 100) return;
  webkit_web_view_set_zoom_level(view, clamp_zoom_factor(window.zoom / 100.0));
}

}  // namespace vesk
