// The native commands that page scripts call through the bridge, and the reading of their
// arguments out of the call's JSON argument object.
//
// Every argument error reads
//   invalid args `<key>` for command `<command>`: <detail>
// where <detail> is one of
//   missing required key `<key>`
//   missing field `<field>`                              (a field of a record)
//   [field `<field>`: ]invalid type: <found>, expected <what>
//   invalid value: integer `<n>`, expected i64             (an integer outside the i64 range)
// and <found> is `null`, `boolean `true``, `integer `5``, `floating point `1.5``,
// `string "x"`, `array` or `object`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace vesk {

enum class Command {
  DownloadFile,
  SendNotification,
  IncrementDockBadge,
  SetDockBadge,
  SetDockBadgeLabel,
  ClearDockBadge,
  UpdateThemeMode,
  ClearCacheAndRestart,
  SetZoom,
};

// The name pages call the command by; the page command table uses these.
constexpr std::string_view command_name(Command command) {
  switch (command) {
    case Command::DownloadFile:
      return "download_file";
    case Command::SendNotification:
      return "send_notification";
    case Command::IncrementDockBadge:
      return "increment_dock_badge";
    case Command::SetDockBadge:
      return "set_dock_badge";
    case Command::SetDockBadgeLabel:
      return "set_dock_badge_label";
    case Command::ClearDockBadge:
      return "clear_dock_badge";
    case Command::UpdateThemeMode:
      return "update_theme_mode";
    case Command::ClearCacheAndRestart:
      return "clear_cache_and_restart";
    case Command::SetZoom:
      return "set_zoom";
  }
  return "";
}

// The argument error text (see the top of this file); `detail` is the part after the colon.
std::string invalid_args_error(std::string_view key, Command command, std::string_view detail);

// "params" of download_file.
struct DownloadFileParams {
  std::string url;
  std::string filename;
  std::optional<std::string> language;  // absent or null: not given

  bool operator==(const DownloadFileParams&) const = default;
};

// "params" of send_notification. Body and icon may be empty.
struct NotificationParams {
  std::string title;
  std::string body;
  std::string icon;

  bool operator==(const NotificationParams&) const = default;
};

// Readers of the call's argument object. `args` is null when the page passed no argument
// object; anything else that is not an object is an argument error. Keys are matched
// exactly and unknown keys are ignored.
Result<DownloadFileParams> read_download_params(const nlohmann::json& args);
Result<NotificationParams> read_notification_params(const nlohmann::json& args);
// "count" of set_dock_badge: absent or null is not given; otherwise an integer in the i64 range.
Result<std::optional<std::int64_t>> read_badge_count(const nlohmann::json& args);
// "label" of set_dock_badge_label: absent or null is not given; otherwise text.
Result<std::optional<std::string>> read_badge_label(const nlohmann::json& args);
// "mode" of update_theme_mode: required text.
Result<std::string> read_theme_mode(const nlohmann::json& args);

// The zoom factors a web view is ever given (1 is 100 %), whatever a page or the configuration
// asks for: the engine lays out a page in 1/factor of the window's width.
inline constexpr double kMinZoomFactor = 0.25;
inline constexpr double kMaxZoomFactor = 5.0;

// `factor` brought into [kMinZoomFactor, kMaxZoomFactor]; infinities go to the nearer bound,
// NaN to 1.
double clamp_zoom_factor(double factor);

// "factor" of set_zoom: a required number (a JSON number; text is refused), clamped as above.
Result<double> read_zoom_factor(const nlohmann::json& args);

}  // namespace vesk
