#include "app/run.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/app.h"
#include "app/activation_shortcut.h"
#include "app/app_actions.h"
#include "app/application.h"
#include "app/downloads.h"
#include "app/embedded.h"
#include "app/engine_tuning.h"
#include "app/menu.h"
#include "app/notifications.h"
#include "app/site_permissions.h"
#include "app/tray.h"
#include "app/window.h"
#include "core/window_plan.h"
#include "core/window_state.h"
#include "shell/display_kind.h"

namespace vesk {
namespace {

constexpr guint kShowDelayMs = 50;
constexpr guint kHideAfterFullscreenMs = 900;
constexpr char kToggleOption[] = "toggle";
constexpr char kNewWindowOption[] = "new-window";

[[noreturn]] void fail_and_abort(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// Closing the main window hides it; from fullscreen it first leaves fullscreen and hides it
// once the window has had time to come back from the fullscreen animation.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* app = static_cast<App*>(data);
  GtkWindow* window = GTK_WINDOW(widget);
  if (!app->hide_on_close || window_label(window) != kMainWindowLabel) return FALSE;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const bool fullscreen = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
  auto hide = [](gpointer w) -> gboolean {
    gtk_widget_hide(GTK_WIDGET(w));
    return G_SOURCE_REMOVE;
  };
  if (fullscreen) {
    gtk_window_unfullscreen(window);
    g_timeout_add_full(G_PRIORITY_DEFAULT, kHideAfterFullscreenMs, hide, g_object_ref(window), g_object_unref);
  } else {
    if (app->window_state) app->window_state->save(std::string(kMainWindowLabel));
    gtk_widget_hide(widget);
  }
  return TRUE;
}

// A hidden main window's page keeps running (a chat still gets its messages and shows its
// notifications); what the engine keeps only to show pages again quickly is released: the
// decoded resources of the memory cache and the pages kept for going back. The disk cache,
// cookies and storage stay.
void release_engine_memory(GtkWidget*, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (!app->web_context) return;
  WebKitWebContext* context = app->web_context.get();
  webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(context),
                                    WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr, nullptr, nullptr);
}

// What the first paint does not need: the tray (its icon is decoded and scaled here) and the
// activation shortcut (a key grab, or a session with the desktop portal). They come up once
// start-up has given the main loop a moment, while the engine starts the page's processes.
gboolean finish_setup(gpointer data) {
  auto* app = static_cast<App*>(data);
  if (Status tray = setup_tray(*app); !tray) {
    std::fprintf(stderr, "[Vesk] Fatal error while building GTK application: %s\n", tray.error().c_str());
    std::fflush(stderr);
    std::exit(1);
  }
  register_activation_shortcut(*app);
  return G_SOURCE_REMOVE;
}

Status setup(App& app) {
  // The menu model first: a hidden title bar puts it behind a button of its own header bar,
  // which is built with the window.
  if (Status menu = build_menu(app); !menu) return menu;
  install_menu_listener(app);
  // Then the main window, hidden: its view asks for the page as soon as it exists, so the
  // engine starts its web and network processes and the request while the rest is set up.
  auto main = build_window_from_config(app, app.config, app.shell, std::string(kMainWindowLabel));
  if (!main) return Status::error(main.error());
  g_signal_connect(*main, "delete-event", G_CALLBACK(on_delete), &app);
  g_signal_connect(*main, "hide", G_CALLBACK(release_engine_memory), &app);
  // Temporaries of downloads an earlier run did not finish, before any new download can start
  // (the page's downloads are reported through the main loop, after this).
  remove_download_leftovers();
  // Multi-window state: created here once additional windows exist.
  register_app_actions(app);
  register_site_permissions(app);
  connect_notification_clicks(app);
  // Tray and activation shortcut, after start-up.
  g_idle_add_full(G_PRIORITY_LOW, finish_setup, &app, nullptr);
  // Show the main window shortly after setup, unless it starts in the tray.
  if (!app.start_hidden) {
    g_timeout_add(kShowDelayMs, [](gpointer data) -> gboolean {
      show_main_window(*static_cast<App*>(data));
      return G_SOURCE_REMOVE;
    }, &app);
  }
  return ok_status();
}

void on_startup(GtkApplication*, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (Status status = setup(*app); !status) {
    std::fprintf(stderr, "[Vesk] Fatal error while building GTK application: %s\n", status.error().c_str());
    std::fflush(stderr);
    for (GList* w = gtk_application_get_windows(app->gtk_app); w != nullptr; w = gtk_application_get_windows(app->gtk_app))
      gtk_widget_destroy(GTK_WIDGET(w->data));
    std::exit(1);
  }
}

// Re-activation (a second launch, or the desktop asking the running app to come forward) means
// "bring me the app", as a click on a dock icon does: with additional windows it opens one on the
// start address; otherwise the main window is un-minimized, shown and focused, also when it was
// only minimized. A main window that was really closed stays closed.
void on_activate(GtkApplication*, gpointer data) {
  static bool first = true;
  if (first) {  // the launch that started the application; setup already shows the window
    first = false;
    return;
  }
  auto* app = static_cast<App*>(data);
  if (app->config.multi_window) {
    (void)open_new_window(*app);  // failures are dropped: nothing is shown
    return;
  }
  show_main_window(*app);
}

void on_shutdown(GtkApplication*, gpointer data) {
  auto* app = static_cast<App*>(data);
  // A quit (also by SIGTERM, SIGINT or SIGHUP) ends the running downloads without a trace.
  abandon_downloads();
  if (app->window_state) app->window_state->save_all();
}

// `--toggle`: the main window of the running instance is hidden when it is shown and shown
// otherwise, as the activation shortcut does; a desktop's own keyboard settings can bind a key
// to it where the app cannot bind one itself (a Wayland desktop without the global shortcuts
// portal). This process then exits 0. With no instance running, it starts as a plain launch.
gint on_local_options(GApplication* application, GVariantDict* options, gpointer data) {
  const bool toggle = g_variant_dict_contains(options, kToggleOption);
  // `--new-window`: a new window in the running instance where the app has more than one;
  // otherwise (or with no instance running) a plain launch, which shows the main window.
  const bool new_window = g_variant_dict_contains(options, kNewWindowOption) &&
                          static_cast<App*>(data)->config.multi_window;
  if (!toggle && !new_window) return -1;
  GError* raw = nullptr;
  if (!g_application_register(application, nullptr, &raw)) {
    GErrorPtr error(raw);
    std::fprintf(stderr, "[Vesk] Cannot reach the running instance: %s\n", error->message);
    return 1;
  }
  if (!g_application_get_is_remote(application)) return -1;
  // Sent once g_application_run returns, which flushes the connection.
  g_action_group_activate_action(G_ACTION_GROUP(application), toggle ? kToggleAction : "new_window", nullptr);
  return 0;
}

gboolean on_terminate_signal(gpointer data) {
  g_application_quit(G_APPLICATION(static_cast<App*>(data)->gtk_app));
  return G_SOURCE_CONTINUE;
}

// After a restart in place the process keeps its id, so the web and network processes of the
// previous image are still its children: reap them when they exit instead of leaving zombies.
void reap_inherited_children() {
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The parent id is the second field after the command name, which is in parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2 || ppid != self) continue;
    g_child_watch_add(static_cast<GPid>(pid), [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  }
  closedir(proc);
}

}  // namespace

void run_app(int argc, char** argv) {
  // First, while the process has a single thread.
  follow_accessibility_bridge_choice();
  keep_ui_process_off_software_gl();
  auto config = read_vesk_config(embedded::vesk_json());
  if (!config) fail_and_abort("Failed to parse vesk config: " + config.error());
  auto shell = read_shell_config(embedded::shell_json());
  if (!shell) fail_and_abort("Failed to parse shell config: " + shell.error());

  static App app;  // lives until the process ends
  app.config = std::move(*config);
  app.shell = std::move(*shell);
  if (const WindowConfig* window = app.config.first_window()) {
    app.hide_on_close = window->hide_on_close;
    app.activation_shortcut = window->activation_shortcut;
    app.start_fullscreen = window->fullscreen;
    app.tray_enabled = app.config.system_tray.current();
    app.start_hidden = window->start_to_tray && app.tray_enabled;
  }
  app.single_instance = !app.config.multi_instance;

  // The program name (WM_CLASS instance) is the executable's.
  g_set_prgname(app_directory_name(app.shell).c_str());

  take_launch_activation_token(app);
  // A clear line instead of a toolkit warning when there is no display to open.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "[Vesk] Cannot open a display: %s needs a graphical session (DISPLAY or WAYLAND_DISPLAY)\n",
                 app.shell.product_name.c_str());
    std::exit(1);
  }

  // The identity the desktop sees is the application id: the WM_CLASS class of the windows
  // (the desktop entry's StartupWMClass; set after gtk_init, which would replace it with the
  // capitalized program name) and the installed icon of the desktop entry.
  gdk_set_program_class(app.shell.identifier.c_str());
  gtk_window_set_default_icon_name(app.shell.identifier.c_str());
  // A Wayland compositor knows a window by its app id, which GTK takes from the program name:
  // there the program name is the application id too, which names the desktop entry and the
  // icon. On X11 it stays the executable's name (the WM_CLASS instance).
  if (display_is_wayland()) g_set_prgname(app.shell.identifier.c_str());

  // Services, in order: window state, then open, notification and opener services once they
  // exist; single instance through the application id.
  reap_inherited_children();
  // After the reaping above, which would otherwise take the check's process from it.
  app.web_sandbox.start();

  const AppContext context = make_context_on_thread([&] { return make_context(app.shell); });
  app.context = context;
  app.window_state = std::make_unique<WindowStateService>(
      context.state_dir, state_flags_for(app.start_fullscreen, display_reports_window_positions()));

  GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
  if (!app.single_instance) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  app.gtk_app = new_application(app, app.shell.identifier.c_str(), flags);
  g_set_application_name(app.shell.product_name.c_str());
  g_application_add_main_option(G_APPLICATION(app.gtk_app), kToggleOption, 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
                                "Show or hide the main window of the running instance", nullptr);
  g_application_add_main_option(G_APPLICATION(app.gtk_app), kNewWindowOption, 0, G_OPTION_FLAG_NONE,
                                G_OPTION_ARG_NONE, "Open a new window in the running instance", nullptr);
  g_signal_connect(app.gtk_app, "handle-local-options", G_CALLBACK(on_local_options), &app);
  g_signal_connect(app.gtk_app, "startup", G_CALLBACK(on_startup), &app);
  g_signal_connect(app.gtk_app, "activate", G_CALLBACK(on_activate), &app);
  g_signal_connect(app.gtk_app, "shutdown", G_CALLBACK(on_shutdown), &app);
  g_unix_signal_add(SIGTERM, on_terminate_signal, &app);
  g_unix_signal_add(SIGINT, on_terminate_signal, &app);
  g_unix_signal_add(SIGHUP, on_terminate_signal, &app);

  const int status = g_application_run(G_APPLICATION(app.gtk_app), argc, argv);
  std::exit(status);
}

void run(int argc, char** argv) { run_app(argc, argv); }

}  // namespace vesk
