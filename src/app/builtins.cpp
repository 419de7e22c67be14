/*
 * Carries out built-in page commands named "area:op": run_builtin splits the name and hands the
 * call to the window, shell, path, notification or webview handler, which answers through the
 * reply. Arguments come from a JSON object through arg, which rejects the call itself on failure,
 * so a handler only has to return. Opening an address answers later, from a GIO callback, and the
 * reply is kept alive until then.
 */
#include "app/builtins.h"

#include <gio/gio.h>

#include <filesystem>
#include <string>

#include "app/notifications.h"
#include "core/permissions.h"
#include "shell/gref.h"

namespace vesk {
namespace {

using nlohmann::json;

// Reads a required argument of the given JSON type; rejects the call when it is missing.
template <typename T>
bool arg(const json& args, const char* key, std::string_view command, const ReplyPtr& reply, T& out) {
  // Args that are not an object, a missing key, or a value of the wrong JSON type all fall through
  // to the rejection at the end.
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) {
      if constexpr (std::is_same_v<T, bool>) {
        if (it->is_boolean()) return out = it->get<bool>(), true;
      } else if constexpr (std::is_same_v<T, std::string>) {
        if (it->is_string()) return out = it->get<std::string>(), true;
      } else {
        // The remaining kind of T is a list of strings, accepted only when every item is a string:
        // for ["a", 1] the loop stops after one item, 1 differs from 2, and the call is rejected;
        // an empty array is accepted.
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
  reply->reject("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`");
  return false;
}

// A window that is not realized has no GdkWindow and counts as not fullscreen.
bool is_fullscreen(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

void window_builtin(GtkWindow* window, std::string_view op, std::string_view command, const json& args,
                    const ReplyPtr& reply) {
  if (op == "close") {
    gtk_window_close(window);
  } else if (op == "minimize") {
    gtk_window_iconify(window);
  } else if (op == "maximize") {
    gtk_window_maximize(window);
  } else if (op == "toggle_maximize") {
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
  } else if (op == "start_dragging") {
    // The page asks while its mouse button is down: the drag follows the pointer from there.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return reply->reject("no pointer to drag the window with");
    gint x = 0, y = 0;
    // Root coordinates of the pointer, which is what gtk_window_begin_move_drag takes.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  } else if (op == "set_fullscreen") {
    bool on = false;
    if (!arg(args, "value", command, reply, on)) return;
    on ? gtk_window_fullscreen(window) : gtk_window_unfullscreen(window);
  } else if (op == "is_fullscreen") {
    return reply->resolve(is_fullscreen(window));
  } else if (op == "set_resizable") {
    bool on = false;
    if (!arg(args, "value", command, reply, on)) return;
    gtk_window_set_resizable(window, on);
  } else if (op == "theme") {
    // Reports the dark-preference setting, not the name of the GTK theme.
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return reply->resolve(dark ? "dark" : "light");
  }
  // Ops that neither answered nor returned above, whatever their name, resolve here with no value.
  reply->resolve();
}

void open_address(const json& args, std::string_view command, const ReplyPtr& reply) {
  std::string path;
  if (!arg(args, "path", command, reply, path)) return;
  if (!is_openable_address(path)) return reply->reject("Not allowed to open path " + path);
  // A heap copy of the shared pointer keeps the reply alive until the async launch finishes; the
  // callback adopts and frees it.
  auto* held = new ReplyPtr(reply);
  g_app_info_launch_default_for_uri_async(
      path.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ReplyPtr> reply(static_cast<ReplyPtr*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          (*reply)->resolve();
        } else {
          (*reply)->reject(error->message);
          g_error_free(error);
        }
      },
      held);
}

std::string user_directory(const std::string& name) {
  auto special = [](GUserDirectory dir) -> std::string {
    const char* path = g_get_user_special_dir(dir);
    return path ? path : "";
  };
  if (name == "home") return g_get_home_dir();
  if (name == "data") return g_get_user_data_dir();
  if (name == "config") return g_get_user_config_dir();
  if (name == "cache") return g_get_user_cache_dir();
  if (name == "temp") return g_get_tmp_dir();
  // A special directory the user has not set up comes back as "", which the caller rejects the
  // same way as an unknown name.
  if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "music") return special(G_USER_DIRECTORY_MUSIC);
  if (name == "picture") return special(G_USER_DIRECTORY_PICTURES);
  if (name == "video") return special(G_USER_DIRECTORY_VIDEOS);
  return "";
}

void path_builtin(std::string_view op, std::string_view command, const json& args, const ReplyPtr& reply) {
  namespace fs = std::filesystem;
  if (op == "join" || op == "resolve") {
    std::vector<std::string> parts;
    if (!arg(args, "paths", command, reply, parts)) return;
    fs::path joined;
    // Appending an absolute part replaces what came before, so ["a", "/b", "c"] joins to "/b/c".
    for (const std::string& part : parts) joined /= part;
    // A relative result is made absolute against the process's current working directory.
    if (op == "resolve") joined = fs::absolute(joined);
    // lexically_normal only rewrites the text, e.g. "a/./b/../c" becomes "a/c"; it neither reads
    // the file system nor follows links.
    return reply->resolve(joined.lexically_normal().string());
  }
  if (op == "resolve_directory") {
    std::string name;
    if (!arg(args, "directory", command, reply, name)) return;
    std::string dir = user_directory(name);
    if (dir.empty()) return reply->reject("unknown directory " + name);
    return reply->resolve(dir);
  }
  std::string text;
  if (!arg(args, "path", command, reply, text)) return;
  const fs::path path(text);
  if (op == "basename") return reply->resolve(path.filename().string());
  if (op == "dirname") return reply->resolve(path.parent_path().string());
  if (op == "extname") {
    std::string ext = path.extension().string();
    // extension() keeps the dot and only the last suffix: "a.tar.gz" gives ".gz", returned as
    // "gz".
    return reply->resolve(ext.empty() ? ext : ext.substr(1));
  }
  if (op == "is_absolute") return reply->resolve(path.is_absolute());
  if (op == "normalize") return reply->resolve(path.lexically_normal().string());
  reply->reject("command " + std::string(command) + " not found");
}

}  // namespace

void run_builtin(App& app, GtkWindow* window, WebKitWebView* view, std::string_view command, const json& args,
                 const ReplyPtr& reply) {
  // With no colon, find gives npos and npos + 1 wraps to 0, so both area and op are the whole
  // command.
  const auto colon = command.find(':');
  const std::string_view area = command.substr(0, colon);
  const std::string_view op = command.substr(colon + 1);
  if (area == "window") return window_builtin(window, op, command, args, reply);
  // Every op in this area opens the address; the op name itself is not checked here.
  if (area == "shell") return open_address(args, command, reply);
  if (area == "path") return path_builtin(op, command, args, reply);
  if (area == "notification") return notification_builtin(app, op, args, reply);
  if (area == "webview") {  // toggle_devtools
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Developer extras are switched on first, since the inspector is not available without them.
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    // An inspector that has a web view is taken as open and is closed; otherwise it is shown.
    if (webkit_web_inspector_get_web_view(inspector) != nullptr)
      webkit_web_inspector_close(inspector);
    else
      webkit_web_inspector_show(inspector);
    return reply->resolve();
  }
  reply->reject("command " + std::string(command) + " not found");
}

}  // namespace vesk
