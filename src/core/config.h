// The embedded application configuration: records, reader and the page form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vesk {

template <typename T>
struct PlatformSpecific {
  T macos{};
  T linux_{};  // JSON key "linux" ("linux" is a predefined macro in GNU C++)
  T windows{};

  // The member of the platform this program runs on.
  const T& current() const { return linux_; }
};

// Field order is the declaration order used by the page form.
struct WindowConfig {
  std::string url;
  bool hide_title_bar = false;
  bool fullscreen = false;
  bool maximize = false;
  double width = 0.0;
  double height = 0.0;
  bool resizable = false;
  std::string url_type;
  bool always_on_top = false;
  bool dark_mode = false;
  bool disabled_web_shortcuts = false;
  std::string activation_shortcut;
  bool hide_on_close = false;
  bool incognito = false;
  std::optional<std::string> title;
  bool enable_wasm = false;
  bool enable_drag_drop = false;
  bool new_window = false;
  bool start_to_tray = false;
  bool force_internal_navigation = false;
  std::string internal_url_regex;
  bool enable_find = false;
  std::uint32_t zoom = 100;
  double min_width = 0.0;
  double min_height = 0.0;
  bool ignore_certificate_errors = false;
};

struct VeskConfig {
  std::vector<WindowConfig> windows;
  PlatformSpecific<std::string> user_agent;
  PlatformSpecific<bool> system_tray;
  std::string system_tray_path;
  std::string proxy_url;
  bool multi_instance = false;
  bool multi_window = false;

  // The first window entry, or nullptr when the list is empty.
  const WindowConfig* first_window() const { return windows.empty() ? nullptr : &windows.front(); }
};

// Reads the text of vesk.json. The error text names the offending key or position.
Result<VeskConfig> read_vesk_config(std::string_view json_text);

// Compact JSON of one window entry, all 26 keys in declaration order; "{}" if writing fails.
std::string page_form(const WindowConfig& window);

inline constexpr std::string_view kNoWindowsError = "vesk.json must define at least one window configuration";

// The shell configuration: identity and packaging of the application.
struct ShellConfig {
  std::string product_name;
  std::string identifier;
  std::string version;
  std::optional<std::string> main_binary_name;
  bool with_global_api = false;
};

Result<ShellConfig> read_shell_config(std::string_view json_text);

}  // namespace vesk
