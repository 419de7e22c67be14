// The theme and browsing-data commands: update_theme_mode and clear_cache_and_restart.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/downloads.h"
#include "app/invoke.h"
#include "app/window.h"
#include "shell/gref.h"
#include "shell/main_thread.h"

namespace vesk {
namespace {

constexpr char kPreferDarkTheme[] = "gtk-application-prefer-dark-theme";

// GTK 3 has no per-window theme: the dark variant is chosen for the whole application, which
// is what the main window shows (every other window shows the same site). WebKit follows this
// setting for the pages' prefers-color-scheme.
void apply_theme(bool dark) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;  // no display: nothing to theme, and nothing to report
  gboolean current = FALSE;
  g_object_get(settings, kPreferDarkTheme, &current, nullptr);
  if (static_cast<bool>(current) != dark) g_object_set(settings, kPreferDarkTheme, dark ? TRUE : FALSE, nullptr);
}

// The program's own arguments, as it was started, read back from the kernel's copy.
std::vector<std::string> program_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string::size_type start = 0;
  while (start < raw.size()) {
    std::string::size_type end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw, start, end - start);
    start = end + 1;
  }
  return args;
}

// The file the running program was started from. Its path when that still names the same file,
// so that the new image keeps the program's name in the process table; the kernel's link to
// the running file otherwise (the file was replaced or removed since).
std::string executable_path() {
  constexpr char kSelf[] = "/proc/self/exe";
  GCharPtr path(g_file_read_link(kSelf, nullptr));
  struct stat running {}, named {};
  if (path && stat(kSelf, &running) == 0 && stat(path.get(), &named) == 0 && running.st_dev == named.st_dev &&
      running.st_ino == named.st_ino)
    return path.get();
  return kSelf;
}

// Gives the single-instance name back (release) or takes it again (request). Giving it back
// before the image is replaced makes the new image the primary instance for certain, instead
// of racing the bus's clean-up of the old connection.
void set_instance_name_owned(App& app, bool owned) {
  GApplication* application = G_APPLICATION(app.gtk_app);
  GDBusConnection* bus = g_application_get_dbus_connection(application);
  const char* id = g_application_get_application_id(application);
  if (bus == nullptr || id == nullptr) return;  // running without a session bus: nothing to hand over
  constexpr guint32 kDoNotQueue = 4;
  GVariant* params = owned ? g_variant_new("(su)", id, kDoNotQueue) : g_variant_new("(s)", id);
  GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", owned ? "RequestName" : "ReleaseName",
                                                 params, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000,
                                                 nullptr, nullptr);
  if (answer) g_variant_unref(answer);
}

// Every descriptor is closed when the image is replaced: a descriptor a library opened without
// close-on-exec would otherwise live on in every restarted instance, and the old web and network
// processes only end once their connections to this process are closed.
void close_descriptors_on_exec() {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = 3, limit = static_cast<int>(sysconf(_SC_OPEN_MAX)); fd < limit; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// Replaces the running program with a fresh start of itself: same executable, arguments,
// environment and process id. The window state is saved first, since the application's own
// shutdown does not run. Returns only when that fails, with the error text.
std::string restart_in_place(App& app) {
  std::vector<std::string> args = program_arguments();
  if (args.empty()) return "Failed to restart: cannot read the program's arguments";
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string executable = executable_path();

  // Running downloads end here: the new image knows nothing of them.
  abandon_downloads();
  if (app.window_state) app.window_state->save_all();
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app.gtk_app)))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  set_instance_name_owned(app, false);
  std::fflush(nullptr);
  close_descriptors_on_exec();
  execv(executable.c_str(), argv.data());

  const int error = errno;
  set_instance_name_owned(app, true);
  return std::string("Failed to restart: ") + std::strerror(error);
}

struct ClearRequest {
  App* app;
  ReplyPtr reply;
};

void on_data_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ClearRequest> request(static_cast<ClearRequest*>(data));
  GError* raw_error = nullptr;
  webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &raw_error);
  GErrorPtr error(raw_error);
  if (error) {
    const std::string message = std::string("Failed to clear browsing data: ") + error->message;
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    request->reply->reject(message);
    return;
  }
  // On success the page's promise is never settled: the process image is replaced.
  const std::string failure = restart_in_place(*request->app);
  std::fprintf(stderr, "[Vesk] %s\n", failure.c_str());
  std::fflush(stderr);
  request->reply->reject(failure);
}

}  // namespace

void update_theme_mode_command(App& app, const nlohmann::json& args, const ReplyPtr& reply) {
  run_task([&app, args, reply] {
    Result<std::string> mode = read_theme_mode(args);
    if (!mode) {
      reply->reject(mode.error());
      return;
    }
    const bool dark = *mode == "dark";
    run_on_main([&app, dark, reply] {
      if (app.main_window() != nullptr) apply_theme(dark);
      reply->resolve();
    });
  });
}

void clear_cache_and_restart_command(App& app, const nlohmann::json&, const ReplyPtr& reply) {
  GtkWindow* main = app.main_window();
  WebKitWebView* view = main ? window_web_view(main) : nullptr;
  if (view == nullptr) {
    reply->reject("Main window not found");
    return;
  }
  WebKitWebsiteDataManager* store = webkit_web_view_get_website_data_manager(view);
  webkit_website_data_manager_clear(store, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_data_cleared,
                                    new ClearRequest{&app, reply});
}

}  // namespace vesk
