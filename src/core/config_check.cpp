/*
 * Checks an already read vesk.json and shell configuration as a pair and returns the first failure
 * as an error naming the offending key. Only the first window entry is checked. check_config_texts
 * reads both texts with the readers of config.h first, then hands them to check_config_pair.
 */
#include "core/config_check.h"

#include <gio/gio.h>

#include <algorithm>
#include <string>

namespace vesk {
namespace {

Status fail(std::string message) { return Status::error(std::move(message)); }

// The executable's and data folder's name: a plain file name a shell never splits or expands.
bool is_safe_file_name(const std::string& name) {
  // Besides the character set, a leading '-' or '.' is refused, as in "-x" or ".app".
  if (name.empty() || name.size() > 128 || name.front() == '-' || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

// Text that goes into one line of a desktop entry.
bool is_one_line(const std::string& text) {
  // With an explicit length, g_utf8_validate also refuses embedded NUL bytes. Bytes below 0x20,
  // such as newline and tab, are refused; 0x7F passes.
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) &&
         std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

Status check_config_pair(const VeskConfig& config, const ShellConfig& shell) {
  const WindowConfig* window = config.first_window();
  if (window == nullptr) return fail(std::string(kNoWindowsError));
  if (window->url_type != "web" && window->url_type != "local")
    return fail("windows[0].url_type: must be \"web\" or \"local\", not \"" + window->url_type + "\"");
  if (window->url.empty()) return fail("windows[0].url: must not be empty");
  if (window->url_type == "web" && !g_uri_is_valid(window->url.c_str(), G_URI_FLAGS_NONE, nullptr))
    return fail("windows[0].url: not an absolute address: " + window->url);
  // Written as negated comparisons so that a NaN width or height fails too, since NaN > 0 is
  // false.
  if (!(window->width > 0) || !(window->height > 0)) return fail("windows[0].width/height: must be above 0");
  // Equal values pass: a min_width of 800 with a width of 800 is accepted.
  if (window->min_width > window->width) return fail("windows[0].min_width: larger than width");
  if (window->min_height > window->height) return fail("windows[0].min_height: larger than height");
  if (window->zoom == 0) return fail("windows[0].zoom: must be above 0");
  // A window that starts in the tray needs the tray to come back from.
  if (window->start_to_tray && !config.system_tray.current())
    return fail("windows[0].start_to_tray: needs system_tray.linux to be true");

  if (shell.product_name.empty() || !is_one_line(shell.product_name))
    return fail("productName: must be one line of text");
  if (!g_application_id_is_valid(shell.identifier.c_str()))
    return fail("identifier: not a valid application id: \"" + shell.identifier + "\"");
  if (shell.version.empty() || !is_one_line(shell.version)) return fail("version: must be one line of text");
  // mainBinaryName may be absent for the reader, but here an absent value fails.
  if (!shell.main_binary_name || !is_safe_file_name(*shell.main_binary_name))
    return fail("mainBinaryName: must be a plain file name (letters, digits, '-', '_', '.')");
  return ok_status();
}

Status check_config_texts(std::string_view vesk_json, std::string_view shell_json) {
  // vesk.json is read first, so when both documents are broken only its error is reported.
  auto config = read_vesk_config(vesk_json);
  if (!config) return fail("vesk.json: " + config.error());
  auto shell = read_shell_config(shell_json);
  if (!shell) return fail("shell.json: " + shell.error());
  return check_config_pair(*config, *shell);
}

}  // namespace vesk
