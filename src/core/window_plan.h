// Decisions of window construction that need no toolkit: start location, minimum size,
// the url_type rule and the texts of the generated page scripts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/result.h"

namespace vesk {

inline constexpr std::string_view kMainWindowLabel = "vesk";
// Scheme under which the app's own asset files are served ("vesk://localhost/index.html").
inline constexpr std::string_view kAssetScheme = "vesk";

// Checks url_type; the error names the given value.
Status check_url_type(const WindowConfig& window);

// An absolute URL loads as it is; anything else names a file among the app's own assets.
std::string resolve_app_location(const std::string& url);

struct Size {
  double width;
  double height;
};
// The minimum inner size: only when min_width or min_height is above 0; a side that is not
// above 0 takes the window's configured size.
std::optional<Size> minimum_inner_size(const WindowConfig& window);

// A proxy is used only when the text parses as an absolute URL.
bool is_usable_proxy(const std::string& proxy_url);

// The first page script: the page form of the window entry as window.veskConfig.
std::string config_script(const WindowConfig& window);

// Fills the custom-style template: its placeholder becomes the CSS as a JSON string literal.
inline constexpr std::string_view kCustomCssPlaceholder = "__VESK_CUSTOM_CSS__";
std::string custom_style_script(std::string_view script_template, std::string_view css);

// The title a window shows: the configured title when there is one (not empty), else the
// title of the page it shows, else `fallback` (the product name; a pop-up's address host).
std::string window_title(const std::optional<std::string>& configured, std::string_view page_title,
                         std::string_view fallback);

// Name of the per-application directory in the user's data folder.
std::string app_directory_name(const ShellConfig& shell);

}  // namespace vesk
