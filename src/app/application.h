// The GtkApplication of the app, which carries the desktop's activation token from a second
// launch to the running instance.
#pragma once

#include <gtk/gtk.h>

#include "app/app.h"

namespace vesk {

// Takes the launcher's XDG_ACTIVATION_TOKEN out of the environment (so that the programs the
// app starts do not inherit it) and keeps it for this launch: as `app.activation_token` for the
// first show of the main window, and for a running instance this launch hands over to. Call
// once, before GTK is initialised.
void take_launch_activation_token(App& app);

// A GtkApplication that sends the launch's activation token to the running instance with every
// request (as "activation-token", next to the "desktop-startup-id" GTK sends), and that, in the
// running instance, keeps the token of the request being handled in `app.activation_token`: the
// Wayland token where GDK runs on Wayland, the startup id otherwise.
GtkApplication* new_application(App& app, const char* id, GApplicationFlags flags);

}  // namespace vesk
