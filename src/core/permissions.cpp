/*
 * Decides, from a calling window's label and its document's address, whether a page command may
 * run, and checks addresses bound for the desktop. page_may_call pairs the main-window label test
 * with trusted_document, is_own_site_page or both, depending on the command's Access.
 * is_own_site_page compares origins built by origin_of and otherwise tries the site's internal
 * pattern. The remaining helpers stand alone; the only shared state is the regex compiled once for
 * openable addresses.
 */
#include "core/permissions.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <string>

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

// The origin of an absolute address as "scheme://host:port" (the port filled in for http and
// https), or "" when the address has no host.
std::string origin_of(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return "";
  std::string origin;
  const char* host = g_uri_get_host(uri);
  if (host != nullptr && *host != '\0') {
    const std::string scheme = g_uri_get_scheme(uri);
    int port = g_uri_get_port(uri);
    if (port < 0) port = scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
    g_autofree char* lowered = g_ascii_strdown(host, -1);
    origin = scheme + "://" + lowered + ":" + std::to_string(port);
  }
  g_uri_unref(uri);
  return origin;
}

}  // namespace

bool is_own_site_page(const OwnSite& site, std::string_view document_url) {
  const std::string document(document_url);
  // A NUL would cut the address short at c_str() for GLib, so such addresses are refused first,
  // along with empty ones.
  if (document.empty() || document.find('\0') != std::string::npos) return false;
  const std::string start_origin = origin_of(resolve_app_location(site.start_url));
  // An empty start origin never matches by origin, so only the pattern can admit a page then.
  if (!start_origin.empty() && origin_of(document) == start_origin) return true;
  if (site.internal_url_regex.empty()) return false;
  // Compiled on every call; unless the pattern anchors itself, a match anywhere in the address
  // counts.
  GRegex* pattern = g_regex_new(site.internal_url_regex.c_str(), G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT, nullptr);
  if (pattern == nullptr) return false;
  // GRegex needs valid UTF-8 here, so invalid text counts as no match instead of reaching the
  // matcher.
  const bool matches = g_utf8_validate(document.data(), static_cast<gssize>(document.size()), nullptr) &&
                       g_regex_match(pattern, document.c_str(), G_REGEX_MATCH_DEFAULT, nullptr);
  g_regex_unref(pattern);
  return matches;
}

bool page_may_call(Access access, std::string_view window_label, std::string_view document_url,
                   const OwnSite& site) {
  switch (access) {
    case Access::AnyPage:
      return true;
    case Access::MainWindow:
      return window_label == kMainWindowLabel &&
             (trusted_document(document_url) || is_own_site_page(site, document_url));
    case Access::SecurePage:
      return window_label == kMainWindowLabel && trusted_document(document_url);
    case Access::OwnSite:
      return window_label == kMainWindowLabel && is_own_site_page(site, document_url);
  }
  // Reached only for a value outside the listed Access cases.
  return false;
}

bool is_shell_command_name(std::string_view command) {
  return std::any_of(kShellAreas.begin(), kShellAreas.end(), [&](std::string_view area) {
    // The name must be longer than the prefix: "window:" alone is not a shell command name, but
    // "window:close" is.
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
  // Compiled once, on the first call, and kept for the life of the process.
  static GRegex* const rule = g_regex_new(std::string(kOpenableAddressPattern).c_str(), G_REGEX_OPTIMIZE,
                                          G_REGEX_MATCH_DEFAULT, nullptr);
  const std::string text(address);
  // A NUL would cut the address short for the matcher and the launcher alike: refuse it.
  if (text.find('\0') != std::string::npos || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return false;
  return g_regex_match(rule, text.c_str(), G_REGEX_MATCH_DEFAULT, nullptr);
}

}  // namespace vesk
