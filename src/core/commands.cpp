// The command table and the readers of the commands' arguments.

#include "core/commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace vesk {
namespace {

using nlohmann::json;

// What an unexpected value was, for the "invalid type" texts.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      // dump gives the JSON form of the number, e.g. "integer `5`", matching the texts listed in
      // the header.
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      // Quoted and escaped; bytes that are not UTF-8 become U+FFFD instead of throwing.
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    case json::value_t::binary:
      return "binary data";
    case json::value_t::discarded:
      // A discarded value falls through to the generic text below.
      break;
  }
  return "unreadable value";
}

std::string invalid_type(const json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string missing_key(std::string_view key) { return "missing required key `" + std::string(key) + "`"; }

template <typename T>
Result<T> args_error(std::string_view key, Command command, std::string_view detail) {
  return Result<T>::error(invalid_args_error(key, command, detail));
}

// The value under `key`, or nullptr when the key is absent or there is no argument object.
Result<const json*> argument(const json& args, std::string_view key, Command command) {
  // With no argument object, every key reads as absent, and each reader decides whether that is an
  // error.
  if (args.is_null()) return Result<const json*>(nullptr);
  // Example: args [1] for download_file gives "invalid args `params` for command `download_file`:
  // invalid type: array, expected an argument object".
  if (!args.is_object()) return args_error<const json*>(key, command, invalid_type(args, "an argument object"));
  const auto it = args.find(std::string(key));
  // The pointer points into `args` and is valid only while `args` is.
  return Result<const json*>(it == args.end() ? nullptr : &*it);
}

// The object under "params": required, and an object.
Result<const json*> record_argument(const json& args, Command command, std::string_view record_name) {
  constexpr std::string_view kKey = "params";
  auto value = argument(args, kKey, command);
  if (!value) return value;
  // Absent and explicit null differ here: null reaches the next check and reports "invalid type:
  // null".
  if (*value == nullptr) return args_error<const json*>(kKey, command, missing_key(kKey));
  if (!(*value)->is_object()) {
    return args_error<const json*>(kKey, command, invalid_type(**value, "struct " + std::string(record_name)));
  }
  return value;
}

// A required text field of a record: stores it in `out`, or returns the error detail.
std::optional<std::string> read_text_field(const json& record, const std::string& field, std::string& out) {
  const auto it = record.find(field);
  if (it == record.end()) return "missing field `" + field + "`";
  if (!it->is_string()) return "field `" + field + "`: " + invalid_type(*it, "a string");
  out = it->get<std::string>();
  return std::nullopt;
}

// An optional text field of a record: absent or null leaves `out` empty.
std::optional<std::string> read_optional_text_field(const json& record, const std::string& field,
                                                    std::optional<std::string>& out) {
  const auto it = record.find(field);
  if (it == record.end() || it->is_null()) {
    // Reset so a reused `out` never keeps an earlier value.
    out.reset();
    return std::nullopt;
  }
  if (!it->is_string()) return "field `" + field + "`: " + invalid_type(*it, "a string or null");
  out = it->get<std::string>();
  return std::nullopt;
}

// A top-level text value: absent or null gives nullopt when `required` is false.
Result<std::optional<std::string>> read_text_argument(const json& args, std::string_view key, Command command,
                                                      bool required) {
  using R = Result<std::optional<std::string>>;
  const auto value = argument(args, key, command);
  if (!value) return R::error(value.error());
  const json* found = *value;
  if (found == nullptr) {
    if (required) return args_error<std::optional<std::string>>(key, command, missing_key(key));
    return R(std::nullopt);
  }
  // A null for a required key is not returned early; it fails the string check as "invalid type:
  // null, expected a string".
  if (found->is_null() && !required) return R(std::nullopt);
  if (!found->is_string()) return args_error<std::optional<std::string>>(key, command, invalid_type(*found, "a string"));
  return R(found->get<std::string>());
}

}  // namespace

std::string invalid_args_error(std::string_view key, Command command, std::string_view detail) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command_name(command);
  text += "`: ";
  text += detail;
  return text;
}

Result<DownloadFileParams> read_download_params(const json& args) {
  constexpr Command command = Command::DownloadFile;
  const auto record = record_argument(args, command, "DownloadFileParams");
  if (!record) return Result<DownloadFileParams>::error(record.error());
  DownloadFileParams params;
  // Each read runs only if the ones before it succeeded, so the first bad field is the one
  // reported, e.g. a record without "url" gives "invalid args `params` for command
  // `download_file`: missing field `url`".
  auto detail = read_text_field(**record, "url", params.url);
  if (!detail) detail = read_text_field(**record, "filename", params.filename);
  if (!detail) detail = read_optional_text_field(**record, "language", params.language);
  if (detail) return args_error<DownloadFileParams>("params", command, *detail);
  return params;
}

Result<NotificationParams> read_notification_params(const json& args) {
  constexpr Command command = Command::SendNotification;
  const auto record = record_argument(args, command, "NotificationParams");
  if (!record) return Result<NotificationParams>::error(record.error());
  NotificationParams params;
  auto detail = read_text_field(**record, "title", params.title);
  if (!detail) detail = read_text_field(**record, "body", params.body);
  if (!detail) detail = read_text_field(**record, "icon", params.icon);
  if (detail) return args_error<NotificationParams>("params", command, *detail);
  return params;
}

Result<std::optional<std::int64_t>> read_badge_count(const json& args) {
  using Count = std::optional<std::int64_t>;
  constexpr Command command = Command::SetDockBadge;
  constexpr std::string_view kKey = "count";
  const auto value = argument(args, kKey, command);
  if (!value) return Result<Count>::error(value.error());
  const json* found = *value;
  if (found == nullptr || found->is_null()) return Result<Count>(std::nullopt);
  // The parser stores non-negative integers as unsigned, so the value must be checked against the
  // i64 maximum; 9223372036854775808 is refused as "invalid value".
  if (found->is_number_unsigned()) {
    const auto n = found->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return args_error<Count>(kKey, command, "invalid value: integer `" + found->dump() + "`, expected i64");
    }
    return Result<Count>(static_cast<std::int64_t>(n));
  }
  // Negative integers arrive here as signed values and always fit.
  if (found->is_number_integer()) return Result<Count>(found->get<std::int64_t>());
  // Fractions (1.5, and also 2.0), and integers beyond 64 bits, which the parser keeps as floats.
  return args_error<Count>(kKey, command, invalid_type(*found, "i64"));
}

Result<std::optional<std::string>> read_badge_label(const json& args) {
  // Optional, so absent or null means no label.
  return read_text_argument(args, "label", Command::SetDockBadgeLabel, false);
}

Result<std::string> read_theme_mode(const json& args) {
  auto mode = read_text_argument(args, "mode", Command::UpdateThemeMode, true);
  if (!mode) return Result<std::string>::error(mode.error());
  // The read was required, so a successful result always holds text and the dereference cannot
  // meet nullopt.
  return std::move(**mode);
}

double clamp_zoom_factor(double factor) {
  // std::clamp would pass NaN through unchanged, because every comparison with NaN is false.
  if (std::isnan(factor)) return 1.0;
  // Infinities compare like other numbers, so +inf becomes 5.0 and -inf becomes 0.25.
  return std::clamp(factor, kMinZoomFactor, kMaxZoomFactor);
}

Result<double> read_zoom_factor(const json& args) {
  constexpr Command command = Command::SetZoom;
  constexpr std::string_view kKey = "factor";
  const auto value = argument(args, kKey, command);
  if (!value) return Result<double>::error(value.error());
  const json* found = *value;
  if (found == nullptr) return args_error<double>(kKey, command, missing_key(kKey));
  // Integers and floats both pass; the text "2" is refused as a string.
  if (!found->is_number()) return args_error<double>(kKey, command, invalid_type(*found, "f64"));
  // An integer is converted to double before clamping, so 10 becomes 5.0.
  return clamp_zoom_factor(found->get<double>());
}

}  // namespace vesk
