// Operations on the application and its main window, shared by the menu, the tray, the
// activation shortcut, notification clicks and re-activation; and the application actions
// ("app.<id>") through which the menu, the tray and the shortcut reach them.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "app/app.h"
#include "core/result.h"

namespace vesk {

// The application action that hides the main window when it is shown and shows it otherwise.
inline constexpr char kToggleAction[] = "toggle";

// Shows the main window, un-minimizes it and gives it the focus. `activation_token` (an X11
// startup id or a Wayland activation token from the desktop that saw the user's action) lets the
// desktop grant the focus; without one the token that came with the launch or message being
// handled (App::activation_token) is used, if any.
void show_main_window(App& app, const std::string& activation_token = {});

// Shows the main window (un-minimized) without taking the focus from the window that has it.
void show_main_window_unfocused(App& app);

// Hides the main window when it is shown and not minimized; otherwise shows and focuses it.
// `activation_token` (an X11 startup id or a Wayland activation token, from the desktop that
// saw the key press) lets the desktop give the window the focus; "" when there is none.
void toggle_main_window(App& app, const std::string& activation_token = {});

// A new window ("vesk-{n}") on the configured start address, shown and focused.
Result<GtkWindow*> open_new_window(App& app);

// Saves the state of every window and ends the application with status 0, also while its
// windows are hidden.
void quit_app(App& app);

// Adds the application actions that act on the windows: "new_window", "hide_app", "show_app",
// "toggle" (what the activation shortcut does; `--toggle` on the command line sends it) and
// "quit".
void register_app_actions(App& app);

}  // namespace vesk
