#include "core/permissions.h"

#include <glib.h>

#include <algorithm>
#include <array>

#include "core/window_plan.h"

namespace vesk {
namespace {

// Areas of the shell whose commands exist but are refused unless the command table grants them.
constexpr std::array<std::string_view, 14> kShellAreas = {
    "window:", "webview:", "shell:", "notification:", "path:", "app:", "menu:", "tray:",
    "event:", "image:", "resource:", "window_state:", "global_shortcut:", "opener:"};

bool trusted_document(std::string_view document_url) {
  const std::string url(document_url);
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  const std::string scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool ok = scheme == kAssetScheme ||
                  (scheme == "https" && host != nullptr && std::string_view(host).find('.') != std::string_view::npos);
  g_uri_unref(uri);
  return ok;
}

}  // namespace

bool page_may_call(Access access, std::string_view window_label, std::string_view document_url) {
  switch (access) {
    case Access::AnyPage:
      return true;
    case Access::MainWindow:
      return window_label == kMainWindowLabel && trusted_document(document_url);
  }
  return false;
}

bool is_shell_command_name(std::string_view command) {
  return std::any_of(kShellAreas.begin(), kShellAreas.end(), [&](std::string_view area) {
    return command.size() > area.size() && command.substr(0, area.size()) == area;
  });
}

std::string command_refused_error(std::string_view command, std::string_view window_label,
                                  std::string_view document_url) {
  return "command " + std::string(command) + " not allowed on window \"" + std::string(window_label) + "\" for " +
         std::string(document_url);
}

std::string unknown_command_error(std::string_view name) { return "command " + std::string(name) + " not found"; }

bool is_openable_address(std::string_view address) {
  static GRegex* const rule = g_regex_new(std::string(kOpenableAddressPattern).c_str(), G_REGEX_OPTIMIZE,
                                          G_REGEX_MATCH_DEFAULT, nullptr);
  const std::string text(address);
  // A NUL would cut the address short for the matcher and the launcher alike: refuse it.
  if (text.find('\0') != std::string::npos || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return false;
  return g_regex_match(rule, text.c_str(), G_REGEX_MATCH_DEFAULT, nullptr);
}

}  // namespace vesk
