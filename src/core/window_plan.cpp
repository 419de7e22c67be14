/*
 * Collects small window-setup decisions: checking url_type, resolving the start URL, the minimum
 * size, the proxy test, the generated config and custom-style scripts, the window title and the
 * app directory name. Each function works only from its arguments.
 */
#include "core/window_plan.h"

#include <glib.h>

#include <nlohmann/json.hpp>

namespace vesk {

Status check_url_type(const WindowConfig& window) {
  if (window.url_type == "web" || window.url_type == "local") return ok_status();
  return Status::error("url_type must be 'web' or 'local', got '" + window.url_type + "'");
}

std::string resolve_app_location(const std::string& url) {
  if (g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) return url;
  std::string_view path = url;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(kAssetScheme) + "://localhost/" + std::string(path);
}

std::optional<Size> minimum_inner_size(const WindowConfig& window) {
  // For example, min_width 400 and min_height 0 with a configured height of 600 gives 400 by 600.
  if (!(window.min_width > 0) && !(window.min_height > 0)) return std::nullopt;
  return Size{window.min_width > 0 ? window.min_width : window.width,
              window.min_height > 0 ? window.min_height : window.height};
}

bool is_usable_proxy(const std::string& proxy_url) {
  return !proxy_url.empty() && g_uri_is_valid(proxy_url.c_str(), G_URI_FLAGS_NONE, nullptr);
}

std::string config_script(const WindowConfig& window) { return "window.veskConfig = " + page_form(window); }

std::string custom_style_script(std::string_view script_template, std::string_view css) {
  std::string literal;
  try {
    // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing; anything else the
    // dump throws leaves an empty string literal.
    literal = nlohmann::json(std::string(css)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    literal = "\"\"";
  }
  std::string script(script_template);
  // Only the first placeholder is replaced, and a template without one comes back unchanged.
  if (auto at = script.find(kCustomCssPlaceholder); at != std::string::npos)
    script.replace(at, kCustomCssPlaceholder.size(), literal);
  return script;
}

std::string window_title(const std::optional<std::string>& configured, std::string_view page_title,
                         std::string_view fallback) {
  if (configured && !configured->empty()) return *configured;
  // A title of nothing but white space shows as no title at all.
  if (page_title.find_first_not_of(" \t\n\r\f\v") != std::string_view::npos) return std::string(page_title);
  return std::string(fallback);
}

std::string app_directory_name(const ShellConfig& shell) {
  // A name that is missing or empty falls back to "vesk".
  return shell.main_binary_name && !shell.main_binary_name->empty() ? *shell.main_binary_name : "vesk";
}

}  // namespace vesk
