// The application menu bar and the actions behind its items.
#pragma once

#include <gtk/gtk.h>

#include "app/app.h"
#include "core/result.h"

namespace vesk {

// Builds the menu bar from the menu model (by the configuration's `multi_window` and the first
// window entry's `enable_find`), installs it on the application and binds the accelerators.
// Every item activates an application action, "app.<id>". Fails on an accelerator GTK does not
// take; then no menu is installed.
Status build_menu(App& app);

// Adds the application actions of the menu: the custom items' ids (acting on the main window
// "vesk", whichever window has the focus) and the standard items (acting on the focused window).
// Actions that already exist (new_window, quit) are the shared ones and are left as they are.
void install_menu_listener(App& app);

// An accelerator acts on the key press, before the window's contents see it; GTK would still
// hand the key's release to the web view, a release without its press. Keeps the release of
// every key whose press activated an accelerator from the window's contents. A chord of the
// page's shortcut table ("Ctrl" with "[", "]", "-", "=", "+", "0", "r") goes to the web view
// first: a press the page cancels (the keyboard layer's shortcuts do) is the page's alone; on
// one it does not, the menu's accelerator acts. Either way the page sees its press and its
// release. Called for every window.
void guard_accelerator_releases(GtkWindow* window);

}  // namespace vesk
