// The page command table, and the shell's built-in commands it grants to the main window.

#include "app/page_commands.h"

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/calls_notice.h"
#include "app/external_links.h"
#include "app/notifications.h"
#include "app/page_zoom.h"
#include "app/window_drag.h"
#include "shell/gref.h"

namespace vesk {
namespace {

using nlohmann::json;

// Reads a required argument of the given JSON type; rejects the call when it is missing.
template <typename T>
bool arg(const json& args, const char* key, std::string_view command, const ReplyPtr& reply, T& out) {
  // Each call resolves to one of three readers, chosen by T: a boolean, a string, or otherwise a
  // list of strings. Every failure falls through to the single reject at the end: args that are
  // not an object, a missing key, or a wrong type. So a handler only returns when this yields
  // false, because the reply has already been answered.
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) {
      if constexpr (std::is_same_v<T, bool>) {
        if (it->is_boolean()) return out = it->get<bool>(), true;
      } else if constexpr (std::is_same_v<T, std::string>) {
        if (it->is_string()) return out = it->get<std::string>(), true;
      } else {
        // For a list, reading stops at the first item that is not a string. Comparing how many
        // were read with the array's size then shows whether all were strings: ["a", 1, "b"] reads
        // one of three and is rejected. An empty array gives an empty list and is accepted.
        if (it->is_array()) {
          out.clear();
          for (const json& item : *it) {
            if (!item.is_string()) break;
            out.push_back(item.get<std::string>());
          }
          if (out.size() == it->size()) return true;
        }
      }
    }
  }
  // The text names both the key and the command, e.g. invalid args `value` for command
  // `window:set_fullscreen`.
  reply->reject("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`");
  return false;
}

// ---- window --------------------------------------------------------------------------

bool is_fullscreen(GtkWindow* window) {
  // The GdkWindow is null until the widget is realized, so a window that was never shown counts as
  // not fullscreen.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

void window_close(const Caller& c, const json&, const ReplyPtr& reply) {
  gtk_window_close(c.window);
  reply->resolve();
}

void window_minimize(const Caller& c, const json&, const ReplyPtr& reply) {
  gtk_window_iconify(c.window);
  reply->resolve();
}

void window_maximize(const Caller& c, const json&, const ReplyPtr& reply) {
  gtk_window_maximize(c.window);
  reply->resolve();
}

void window_toggle_maximize(const Caller& c, const json&, const ReplyPtr& reply) {
  // The current maximized state picks the opposite request. The reply is sent at once, without
  // waiting for the window to change.
  if (gtk_window_is_maximized(c.window))
    gtk_window_unmaximize(c.window);
  else
    gtk_window_maximize(c.window);
  reply->resolve();
}

void window_start_dragging(const Caller& c, const json&, const ReplyPtr& reply) {
  // The page asks while its mouse button is down: the move follows the pointer from the press,
  // once the pointer moves with the button still down (see window_drag.h).
  arm_window_drag(c.window, c.view);
  reply->resolve();
}

void window_set_fullscreen(const Caller& c, const json& args, const ReplyPtr& reply) {
  bool on = false;
  if (!arg(args, "value", c.command, reply, on)) return;
  // Reached only with a boolean "value"; a missing or non-boolean one has already been rejected by
  // arg, and the window is left as it was.
  on ? gtk_window_fullscreen(c.window) : gtk_window_unfullscreen(c.window);
  reply->resolve();
}

// Answers with a boolean from is_fullscreen's check of the GDK state flags.
void window_is_fullscreen(const Caller& c, const json&, const ReplyPtr& reply) { reply->resolve(is_fullscreen(c.window)); }

void window_set_resizable(const Caller& c, const json& args, const ReplyPtr& reply) {
  bool on = false;
  if (!arg(args, "value", c.command, reply, on)) return;
  gtk_window_set_resizable(c.window, on);
  reply->resolve();
}

void window_theme(const Caller&, const json&, const ReplyPtr& reply) {
  gboolean dark = FALSE;
  // Reads the toolkit's dark-theme preference rather than anything in the page; with the setting
  // off, the answer is "light".
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  reply->resolve(dark ? "dark" : "light");
}

// ---- web view and shell ----------------------------------------------------------------

void webview_toggle_devtools(const Caller& c, const json&, const ReplyPtr& reply) {
  // Developer extras are enabled on every call, so the inspector works even when the view's
  // settings had them off.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(c.view), TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(c.view);
  // An inspector that already has its own web view is taken to be open, so this call closes it;
  // otherwise it is shown.
  if (webkit_web_inspector_get_web_view(inspector) != nullptr)
    webkit_web_inspector_close(inspector);
  else
    webkit_web_inspector_show(inspector);
  reply->resolve();
}

void shell_open(const Caller& c, const json& args, const ReplyPtr& reply) {
  std::string path;
  if (!arg(args, "path", c.command, reply, path)) return;
  // The callback holds its own copy of reply, so the answer can come after shell_open has
  // returned. An error text rejects with that text, and no error resolves with nothing.
  open_outside(path, [reply](std::optional<std::string> error) {
    if (error)
      reply->reject(*error);
    else
      reply->resolve();
  });
}

// A page started a call on an engine without WebRTC: the window says why (calls-unavailable.js).
void shell_calls_unavailable(const Caller& c, const json&, const ReplyPtr& reply) {
  show_calls_notice(c.view);
  reply->resolve();
}

// ---- paths -----------------------------------------------------------------------------

std::string user_directory(const std::string& name) {
  // A special directory the user has not set gives a null path, which becomes an empty string and
  // makes path_resolve_directory reject.
  auto special = [](GUserDirectory dir) -> std::string {
    const char* path = g_get_user_special_dir(dir);
    return path ? path : "";
  };
  // Names must match exactly; any other name, including a different case, falls through to the
  // empty result.
  if (name == "home") return g_get_home_dir();
  if (name == "data") return g_get_user_data_dir();
  if (name == "config") return g_get_user_config_dir();
  if (name == "cache") return g_get_user_cache_dir();
  if (name == "temp") return g_get_tmp_dir();
  if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "music") return special(G_USER_DIRECTORY_MUSIC);
  if (name == "picture") return special(G_USER_DIRECTORY_PICTURES);
  if (name == "video") return special(G_USER_DIRECTORY_VIDEOS);
  return "";
}

// The path commands that take one "path" text.
template <typename F>
void with_path(const Caller& c, const json& args, const ReplyPtr& reply, F answer) {
  std::string text;
  if (!arg(args, "path", c.command, reply, text)) return;
  // Whatever the lambda returns is resolved as is; every caller here returns a string.
  reply->resolve(answer(std::filesystem::path(text)));
}

template <bool kResolve>
void path_join(const Caller& c, const json& args, const ReplyPtr& reply) {
  std::vector<std::string> parts;
  // Each part is appended with /=, and an absolute part replaces everything joined before it:
  // ["a", "/b", "c"] gives "/b/c".
  if (!arg(args, "paths", c.command, reply, parts)) return;
  std::filesystem::path joined;
  for (const std::string& part : parts) joined /= part;
  // Only path:resolve makes the path absolute, against the process's current directory, before
  // normalizing.
  if constexpr (kResolve) joined = std::filesystem::absolute(joined);
  // lexical_normal removes "." parts and folds ".." without touching the filesystem: "a/./b/../c"
  // becomes "a/c".
  reply->resolve(joined.lexically_normal().string());
}

void path_basename(const Caller& c, const json& args, const ReplyPtr& reply) {
  // A path ending in a separator has an empty filename: "a/b/" answers "".
  with_path(c, args, reply, [](const std::filesystem::path& p) { return p.filename().string(); });
}

void path_dirname(const Caller& c, const json& args, const ReplyPtr& reply) {
  // A bare name has no parent, so "file" answers "", while "a/b" answers "a".
  with_path(c, args, reply, [](const std::filesystem::path& p) { return p.parent_path().string(); });
}

void path_extname(const Caller& c, const json& args, const ReplyPtr& reply) {
  with_path(c, args, reply, [](const std::filesystem::path& p) {
    // extension() keeps the leading dot and only takes the last one: "archive.tar.gz" gives ".gz",
    // which becomes "gz". A name like ".bashrc" has no extension and answers "".
    std::string ext = p.extension().string();
    return ext.empty() ? ext : ext.substr(1);
  });
}

void path_is_absolute(const Caller& c, const json& args, const ReplyPtr& reply) {
  std::string text;
  if (!arg(args, "path", c.command, reply, text)) return;
  // On POSIX, a path is absolute only when it starts with "/"; the answer is a boolean.
  reply->resolve(std::filesystem::path(text).is_absolute());
}

void path_normalize(const Caller& c, const json& args, const ReplyPtr& reply) {
  with_path(c, args, reply, [](const std::filesystem::path& p) { return p.lexically_normal().string(); });
}

void path_resolve_directory(const Caller& c, const json& args, const ReplyPtr& reply) {
  std::string name;
  if (!arg(args, "directory", c.command, reply, name)) return;
  std::string dir = user_directory(name);
  // An unknown name and an unset special directory both end here with the same rejection.
  if (dir.empty()) return reply->reject("unknown directory " + name);
  reply->resolve(dir);
}

// ---- the app's own commands ------------------------------------------------------------

template <Command kCommand>
void badge(const Caller& c, const json& args, const ReplyPtr& reply) {
  // The template fixes the Command, so each of the four badge rows gets its own function with the
  // plain PageHandler signature that a table row can refer to.
  badge_command(c.app, kCommand, args, reply);
}

template <void (*kRun)(App&, const json&, const ReplyPtr&)>
void own(const Caller& c, const json& args, const ReplyPtr& reply) {
  // Adapts a handler that takes App& to the page signature by passing it the caller's app.
  kRun(c.app, args, reply);
}

constexpr Access kAny = Access::AnyPage;
constexpr Access kMain = Access::MainWindow;

// The access level of each row decides which callers may invoke it. Lookup takes the first row
// with a matching name, and the check below keeps names unique, so the order of rows does not
// matter.
constexpr PageCommand kPageCommands[] = {
    // The app's own commands: every page of every window.
    {command_name(Command::DownloadFile), kAny, download_file_command},
    {command_name(Command::SendNotification), kAny, send_notification_command},
    {"close_notification", kAny, close_notification_command},
    {command_name(Command::IncrementDockBadge), kAny, badge<Command::IncrementDockBadge>},
    {command_name(Command::SetDockBadge), kAny, badge<Command::SetDockBadge>},
    {command_name(Command::SetDockBadgeLabel), kAny, badge<Command::SetDockBadgeLabel>},
    {command_name(Command::ClearDockBadge), kAny, badge<Command::ClearDockBadge>},
    {command_name(Command::UpdateThemeMode), kAny, own<update_theme_mode_command>},
    // The zoom of the caller's own view: every window zooms its own page (frames cannot call).
    {command_name(Command::SetZoom), kAny, set_zoom_command},
    // Ends the user's session: only the site itself, in the main window.
    {command_name(Command::ClearCacheAndRestart), Access::OwnSite, own<clear_cache_and_restart_command>},
    // The shell's built-ins: the main window, on the site itself, the app's own pages or secure
    // dotted pages; addresses to open only from the latter two.
    {"window:close", kMain, window_close},
    {"window:minimize", kMain, window_minimize},
    {"window:maximize", kMain, window_maximize},
    {"window:toggle_maximize", kMain, window_toggle_maximize},
    {"window:start_dragging", kMain, window_start_dragging},
    {"window:set_fullscreen", kMain, window_set_fullscreen},
    {"window:is_fullscreen", kMain, window_is_fullscreen},
    {"window:set_resizable", kMain, window_set_resizable},
    {"window:theme", kMain, window_theme},
    {"webview:toggle_devtools", kMain, webview_toggle_devtools},
    {"shell:open", Access::SecurePage, shell_open},
    // A notice in the main window, whose button opens the window's current page.
    {"shell:calls_unavailable", kMain, shell_calls_unavailable},
    {"notification:batch", kMain, notification_unsupported},
    {"notification:cancel", kMain, notification_unsupported},
    {"notification:check_permissions", kMain, notification_granted},
    {"notification:create_channel", kMain, notification_unsupported},
    {"notification:delete_channel", kMain, notification_unsupported},
    {"notification:get_active", kMain, notification_empty_list},
    {"notification:get_pending", kMain, notification_empty_list},
    {"notification:is_permission_granted", kMain, notification_granted_flag},
    {"notification:list_channels", kMain, notification_empty_list},
    {"notification:notify", kMain, notification_notify},
    {"notification:permission_state", kMain, notification_granted},
    {"notification:register_action_types", kMain, notification_unsupported},
    {"notification:register_listener", kMain, notification_unsupported},
    {"notification:remove_active", kMain, notification_unsupported},
    {"notification:request_permission", kMain, notification_granted},
    {"notification:show", kMain, notification_notify},
    {"path:basename", kMain, path_basename},
    {"path:dirname", kMain, path_dirname},
    {"path:extname", kMain, path_extname},
    {"path:is_absolute", kMain, path_is_absolute},
    {"path:join", kMain, path_join<false>},
    {"path:normalize", kMain, path_normalize},
    {"path:resolve", kMain, path_join<true>},
    {"path:resolve_directory", kMain, path_resolve_directory},
};

constexpr bool every_row_sound() {
  // Compares each name with every earlier one at compile time; an empty or repeated name makes the
  // static_assert fail the build.
  for (std::size_t i = 0; i < std::size(kPageCommands); ++i) {
    if (kPageCommands[i].name.empty()) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kPageCommands[i].name == kPageCommands[j].name) return false;
  }
  return true;
}
static_assert(every_row_sound(), "every page command has one row and a name");

}  // namespace

const PageCommand* find_page_command(std::string_view name) {
  // A linear scan with an exact string_view comparison; the pointer refers to the static table and
  // stays valid for the whole run.
  const auto it = std::find_if(std::begin(kPageCommands), std::end(kPageCommands),
                               [name](const PageCommand& row) { return row.name == name; });
  return it == std::end(kPageCommands) ? nullptr : &*it;
}

// A view over the static array, so the rows are not copied.
std::span<const PageCommand> page_commands() { return kPageCommands; }

}  // namespace vesk
