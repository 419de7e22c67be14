#include "app/app_actions.h"

#include <gdk/gdkx.h>

#include <cstdio>
#include <string>
#include <utility>

#include "app/window.h"
#include "core/window_plan.h"

namespace vesk {

namespace {

// Set on the main window while it was last shown without asking for the focus.
constexpr char kShownUnfocusedKey[] = "vesk-shown-unfocused";

bool is_shown(GtkWindow* window) {
  if (!gtk_widget_get_visible(GTK_WIDGET(window))) return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk == nullptr || (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) == 0;
}

void add_action(App& app, const char* id, void (*run)(App&)) {
  GSimpleAction* action = g_simple_action_new(id, nullptr);
  struct Target {
    App* app;
    void (*run)(App&);
  };
  g_signal_connect_data(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                          auto* target = static_cast<Target*>(data);
                          target->run(*target->app);
                        }),
                        new Target{&app, run}, [](gpointer data, GClosure*) { delete static_cast<Target*>(data); },
                        GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(app.gtk_app), G_ACTION(action));
  g_object_unref(action);
}

}  // namespace

void show_main_window(App& app, const std::string& activation_token) {
  GtkWindow* main = app.main_window();
  if (main == nullptr) return;
  // The token that came with the request (from the caller, or with the launch or message that
  // is being handled) names the user's action to the desktop: a Wayland compositor focuses the
  // window only with it, and otherwise at most marks the window as wanting attention. Each
  // token is used once.
  const std::string pending = std::exchange(app.activation_token, {});
  const std::string& token = activation_token.empty() ? pending : activation_token;
  if (!token.empty()) gtk_window_set_startup_id(main, token.c_str());
  // A window last brought back without the focus still carries a user time of 0, which would
  // keep the window manager from focusing it now: this show is the user's action.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main));
  if (g_object_steal_data(G_OBJECT(main), kShownUnfocusedKey) != nullptr && gdk != nullptr && GDK_IS_X11_WINDOW(gdk))
    gdk_x11_window_set_user_time(gdk, gdk_x11_get_server_time(gdk));
  gtk_window_deiconify(main);
  gtk_window_present(main);
}

void show_main_window_unfocused(App& app) {
  GtkWindow* main = app.main_window();
  if (main == nullptr) return;
  // Mapped with a user time of 0, which tells the window manager that no user action asked for
  // the window: it comes back without taking the focus from the program the user is in. Later
  // shows that should focus (a left click, a second launch) map with the real time again.
  gtk_window_set_focus_on_map(main, FALSE);
  gtk_window_deiconify(main);
  gtk_widget_show(GTK_WIDGET(main));
  gtk_window_set_focus_on_map(main, TRUE);
  g_object_set_data(G_OBJECT(main), kShownUnfocusedKey, GINT_TO_POINTER(1));
}

void toggle_main_window(App& app, const std::string& activation_token) {
  GtkWindow* main = app.main_window();
  if (main == nullptr) return;
  if (is_shown(main)) {
    app.activation_token.clear();  // nothing to focus
    gtk_widget_hide(GTK_WIDGET(main));
  } else {
    show_main_window(app, activation_token);
  }
}

Result<GtkWindow*> open_new_window(App& app) {
  auto window = build_window_from_config(app, app.config, app.shell, next_window_label(app));
  if (!window) return window;
  if (std::string token = std::exchange(app.activation_token, {}); !token.empty())
    gtk_window_set_startup_id(*window, token.c_str());
  gtk_window_present(*window);
  return window;
}

void quit_app(App& app) {
  // The shutdown handler saves every window's state once the loop has ended.
  g_application_quit(G_APPLICATION(app.gtk_app));
}

void register_app_actions(App& app) {
  add_action(app, "new_window", [](App& a) {
    if (auto window = open_new_window(a); !window)
      std::fprintf(stderr, "[Vesk] Failed to open requested window: %s\n", window.error().c_str());
  });
  add_action(app, "hide_app", [](App& a) {
    GtkWindow* main = a.main_window();
    if (main == nullptr) return;
    // Minimized where the app can see and undo it (X11). A Wayland compositor tells the app
    // neither, and some ignore the request: there Hide hides the window, so that Show and a
    // left click bring it back with one action.
    if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(main))))
      gtk_window_iconify(main);
    else
      gtk_widget_hide(GTK_WIDGET(main));
  });
  add_action(app, "show_app", show_main_window_unfocused);
  add_action(app, kToggleAction, [](App& a) { toggle_main_window(a); });
  add_action(app, "quit", quit_app);
}

}  // namespace vesk
