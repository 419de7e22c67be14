#include "core/permissions.h"

#include <glib.h>

#include <algorithm>
#include <array>

#include "core/window_plan.h"

namespace vesk {
namespace {

// Built-ins that pages may call (subject to the window and origin check).
constexpr std::array<std::string_view, 35> kAllowed = {
    // window
    "window:close", "window:minimize", "window:maximize", "window:toggle_maximize", "window:start_dragging",
    "window:set_fullscreen", "window:is_fullscreen", "window:set_resizable", "window:theme",
    // web view
    "webview:toggle_devtools",
    // shell
    "shell:open",
    // notifications
    "notification:batch", "notification:cancel", "notification:check_permissions", "notification:create_channel",
    "notification:delete_channel", "notification:get_active", "notification:get_pending",
    "notification:is_permission_granted", "notification:list_channels", "notification:notify",
    "notification:permission_state", "notification:register_action_types", "notification:register_listener",
    "notification:remove_active", "notification:request_permission", "notification:show",
    // paths
    "path:basename", "path:dirname", "path:extname", "path:is_absolute", "path:join", "path:normalize",
    "path:resolve", "path:resolve_directory"};

// Areas of the shell whose other commands exist but are refused to every page.
constexpr std::array<std::string_view, 14> kShellAreas = {
    "window:", "webview:", "shell:", "notification:", "path:", "app:", "menu:", "tray:",
    "event:", "image:", "resource:", "window_state:", "global_shortcut:", "opener:"};

bool allowed_origin(std::string_view page_url) {
  const std::string url(page_url);
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  const std::string scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool ok = scheme == kAssetScheme || (scheme == "https" && host != nullptr && std::string_view(host).find('.') != std::string_view::npos);
  g_uri_unref(uri);
  return ok;
}

}  // namespace

BuiltinAccess check_builtin(std::string_view command, std::string_view window_label, std::string_view page_url) {
  const bool known = std::find(kAllowed.begin(), kAllowed.end(), command) != kAllowed.end();
  if (!known) {
    const bool shell_area = std::any_of(kShellAreas.begin(), kShellAreas.end(), [&](std::string_view area) {
      return command.size() > area.size() && command.substr(0, area.size()) == area;
    });
    return shell_area ? BuiltinAccess::Refused : BuiltinAccess::Unknown;
  }
  if (window_label != kMainWindowLabel || !allowed_origin(page_url)) return BuiltinAccess::Refused;
  return BuiltinAccess::Allowed;
}

std::string builtin_refused_error(std::string_view command, std::string_view window_label, std::string_view page_url) {
  return "command " + std::string(command) + " not allowed on window \"" + std::string(window_label) +
         "\" for " + std::string(page_url);
}

bool is_openable_address(std::string_view address) {
  const std::string text(address);
  return g_regex_match_simple("^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+", text.c_str(), G_REGEX_DEFAULT,
                              G_REGEX_MATCH_DEFAULT);
}

}  // namespace vesk
